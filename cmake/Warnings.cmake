# Warnings for our own code only; third-party targets compile with theirs off.
add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)
# Our own code's loops over audio blocks: GCC's -O2 vectorises only loops without a scalar tail;
# let it take those of any length too. Results stay the same (no reassociation is allowed).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vorn_warnings INTERFACE
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-fvect-cost-model=dynamic>)
endif()

# vorn_add_library(name DIRS dir... [DEPS ...]): a static library of every source directly in the dirs.
function(vorn_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  set(hdrs)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    file(GLOB h CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND srcs ${s})
    list(APPEND hdrs ${h})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE vorn_warnings)
  else()
    # nothing to compile yet: headers only
    add_library(${name} INTERFACE ${hdrs})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
