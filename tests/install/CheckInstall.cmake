# cmake -P script run by CTest: installs the build into a fresh prefix, checks what
# landed there, builds examples/minimal_client.c against it with pkg-config and with
# find_package(Nx4400io), and runs both clients without LD_LIBRARY_PATH on the simulated
# card the install brings (its clock sped up, in a namespace of its own).
cmake_minimum_required(VERSION 3.25)

# nx_run(<what> <output variable> COMMAND ...): runs a step and stops with its output
# when it fails.
function(nx_run what out)
  execute_process(${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

set(prefix ${NX_WORK_DIR}/prefix)
set(libdir ${prefix}/${NX_LIBDIR})
file(REMOVE_RECURSE ${NX_WORK_DIR})
file(MAKE_DIRECTORY ${NX_WORK_DIR}/pkg-config ${NX_WORK_DIR}/namespace)

nx_run("cmake --install" ignored COMMAND ${CMAKE_COMMAND} --install ${NX_BUILD_DIR} --prefix ${prefix})

# The layout a client relies on, and nothing of the tests, benchmarks or the simulator's
# test interface.
foreach(file ${NX_INCLUDEDIR}/Nx4400io.h ${NX_INCLUDEDIR}/nxplatform/nxplatform.h
             ${NX_LIBDIR}/libNx4400io.so ${NX_LIBDIR}/libNx4400io.so.${NX_VERSION_MAJOR}
             ${NX_LIBDIR}/libNx4400io.so.${NX_VERSION} ${NX_LIBDIR}/libnx4kplatform.so
             ${NX_LIBDIR}/libnx4ksim.so ${NX_LIBDIR}/pkgconfig/nx4400io.pc
             ${NX_LIBDIR}/cmake/Nx4400io/Nx4400ioConfig.cmake
             ${NX_LIBDIR}/cmake/Nx4400io/Nx4400ioConfigVersion.cmake
             ${NX_LIBDIR}/cmake/Nx4400io/Nx4400ioTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE headers RELATIVE ${prefix}/${NX_INCLUDEDIR} ${prefix}/${NX_INCLUDEDIR}/*)
if(NOT headers STREQUAL "Nx4400io.h;nxplatform/nxplatform.h")
  message(FATAL_ERROR "installed headers are not the client's two: ${headers}")
endif()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed INCLUDE REGEX "test|bench|Sim")
if(installed)
  message(FATAL_ERROR "installed, but for the project's own use: ${installed}")
endif()

set(warnings -Wall -Wextra -Werror)
set(sanitize "")
if(NX_SANITIZE)
  set(sanitize -fsanitize=${NX_SANITIZE})
endif()

# 1: a plain compiler line with the flags pkg-config gives.
nx_run("pkg-config" pc_flags COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
                                     pkg-config --cflags --libs nx4400io)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(pc_client ${NX_WORK_DIR}/pkg-config/minimal_client)
nx_run("cc with pkg-config" ignored
       COMMAND ${NX_C_COMPILER} -std=c11 ${warnings} ${sanitize} ${NX_EXAMPLES_DIR}/minimal_client.c ${pc_flags}
               -o ${pc_client})

# 2: the examples' CMake project with find_package(Nx4400io).
list(JOIN warnings " " c_flags)
nx_run("configuring the examples" ignored
       COMMAND ${CMAKE_COMMAND} -S ${NX_EXAMPLES_DIR} -B ${NX_WORK_DIR}/cmake -G ${NX_GENERATOR}
               -DCMAKE_MAKE_PROGRAM=${NX_MAKE_PROGRAM} -DCMAKE_C_COMPILER=${NX_C_COMPILER}
               -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${c_flags} ${sanitize}"
               -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
nx_run("building the examples" ignored COMMAND ${CMAKE_COMMAND} --build ${NX_WORK_DIR}/cmake)
set(cmake_client ${NX_WORK_DIR}/cmake/minimal_client)

foreach(client ${pc_client} ${cmake_client})
  # The SDK and the platform library it brings come from the prefix, found through the
  # run paths alone.
  nx_run("listing the libraries of ${client}" libraries
         COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 ${client})
  foreach(library libNx4400io.so.${NX_VERSION_MAJOR} libnx4kplatform.so)
    string(FIND "${libraries}" "${library} => ${libdir}/${library} " found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${client} does not load ${library} from ${libdir}:\n${libraries}")
    endif()
  endforeach()

  set(expected "${NX_EXPECTED}\ncaptured 10 frames, played them back 8 frames later: 10\n")
  nx_run("running ${client}" output
         COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=NX4K_SIM NX4K_CLOCK_SPEED=20
                 NX4K_NAMESPACE=${NX_WORK_DIR}/namespace ${client})
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${client} printed \"${output}\", expected \"${expected}\"")
  endif()
  message(STATUS "${client}: ${output}")
endforeach()
