# nx_family(<target> <folder> [LINKS <targets below>...] [HIDDEN]): one family folder as
# an object library whose include path is its own folder plus what its links bring, so
# a header of a family above it is not found and an include pointing up fails to build.
function(nx_family target folder)
  cmake_parse_arguments(ARG "HIDDEN" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${folder})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  if(ARG_HIDDEN)
    target_compile_options(${target} PRIVATE -fvisibility=hidden)
  endif()
endfunction()

# nx_gather_families(<archive> <family targets>...): one static archive of the families'
# objects, carrying the top family's include path and links.
function(nx_gather_families archive)
  set(objects "")
  foreach(family ${ARGN})
    list(APPEND objects $<TARGET_OBJECTS:${family}>)
  endforeach()
  add_library(${archive} STATIC ${objects})
  list(GET ARGN -1 top)
  target_link_libraries(${archive} PUBLIC ${top})
endfunction()
