# Install-time half of nx4400io.pc: fills the template for CMAKE_INSTALL_PREFIX as it
# stands now, then installs the file like any other (DESTDIR, manifest). A library
# folder outside the linker's own gets a run path, so clients need no LD_LIBRARY_PATH.
set(NX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${NX_PC_${kind}}")
    set(NX_PC_${kind}_VALUE "${NX_PC_${kind}}")
    set(NX_PC_${kind}_FULL "${NX_PC_${kind}}")
  else()
    set(NX_PC_${kind}_VALUE "\${prefix}/${NX_PC_${kind}}")
    set(NX_PC_${kind}_FULL "${NX_PC_PREFIX}/${NX_PC_${kind}}")
  endif()
  cmake_path(SET NX_PC_${kind}_FULL NORMALIZE "${NX_PC_${kind}_FULL}")
endforeach()

set(NX_PC_RPATH "-Wl,-rpath,\${libdir} ")
foreach(dir IN LISTS NX_PC_SYSTEM_LIBDIRS)
  if(dir AND NX_PC_LIBDIR_FULL STREQUAL dir)
    set(NX_PC_RPATH "")
  endif()
endforeach()

configure_file("${NX_PC_TEMPLATE}" "${NX_PC_STAGING}" @ONLY)
file(INSTALL DESTINATION "${NX_PC_LIBDIR_FULL}/pkgconfig" TYPE FILE FILES "${NX_PC_STAGING}")
