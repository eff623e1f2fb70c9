# Debian's Python packages belong to the system interpreter, whatever comes first on the PATH.
find_program(QUORVELEX_PYTHON python3 HINTS /usr/bin REQUIRED)

# quorvelex_library(<name> SOURCES <file>... USES <name>... [WEIGHTS <set>...] [BY_TAP <glob>...])
#
# One folder of src/, as the target quorvelex_<name>. A source named after an instruction set
# (sse3.cc, sse41.cc, avx.cc, avx2.cc, or *_avx.cc and so on) is compiled for it; no other file is.
# Each of WEIGHTS is an archive in models/ and becomes the header "models/<set>.h"; its convolution
# weights named by BY_TAP are laid out tap by tap (see scripts/embed_arrays.py).
function(quorvelex_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;WEIGHTS;BY_TAP")
  set(target quorvelex_${name})
  list(TRANSFORM arg_USES PREPEND quorvelex_)
  if(NOT arg_SOURCES)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${arg_USES})
    return()
  endif()
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC quorvelex_api ${arg_USES})
  quorvelex_set_instruction_sets(${arg_SOURCES})
  foreach(set IN LISTS arg_WEIGHTS)
    quorvelex_embed(${target} models ${PROJECT_SOURCE_DIR}/models/${set}.npz ${arg_BY_TAP})
  endforeach()
endfunction()

function(quorvelex_set_instruction_sets)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "(^|[/_])(sse3|ssse3|sse41|avx|avx2)\\.cc$")
      string(REPLACE sse41 sse4.1 flag -m${CMAKE_MATCH_2})
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS ${flag})
    endif()
  endforeach()
endfunction()

# Gives `target` the NumPy archive as constant arrays, declared in "<group>/<stem>.h". The arrays
# that the globs after `archive` name are laid out tap by tap; every user of an archive names the
# same.
function(quorvelex_embed target group archive)
  cmake_path(GET archive STEM stem)
  set(embedded ${group}_${stem})
  if(NOT TARGET ${embedded})
    set(script ${PROJECT_SOURCE_DIR}/scripts/embed_arrays.py)
    set(root ${PROJECT_BINARY_DIR}/generated)
    set(base ${root}/${group}/${stem})
    list(TRANSFORM ARGN PREPEND --by-tap= OUTPUT_VARIABLE by_tap)
    add_custom_command(
      OUTPUT ${base}.h ${base}.s ${base}.bin
      COMMAND ${QUORVELEX_PYTHON} ${script} ${archive} ${root}/${group} ${by_tap}
      DEPENDS ${archive} ${script}
      COMMENT "Embedding ${group}/${stem}.npz"
      VERBATIM)
    set_source_files_properties(${base}.s PROPERTIES OBJECT_DEPENDS ${base}.bin)
    add_library(${embedded} STATIC ${base}.s ${base}.h)
    target_include_directories(${embedded} INTERFACE ${root} ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(${embedded} PROPERTIES QUORVELEX_BY_TAP "${ARGN}")
  endif()
  get_target_property(by_tap ${embedded} QUORVELEX_BY_TAP)
  if(NOT by_tap STREQUAL "${ARGN}")
    message(FATAL_ERROR "${group}/${stem}.npz is embedded with BY_TAP \"${by_tap}\" already")
  endif()
  target_link_libraries(${target} PUBLIC ${embedded})
endfunction()

# quorvelex_test(<name> SOURCES <file>... [USES <name>...] [FIXTURES <stem>...] [PLUGIN])
#
# The GoogleTest program <name>_test. Each of FIXTURES is an archive in tests/fixtures/ and becomes
# the header "fixtures/<stem>.h". With PLUGIN the program can load the built library.
function(quorvelex_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PLUGIN" "" "SOURCES;USES;FIXTURES")
  set(target ${name}_test)
  list(TRANSFORM arg_USES PREPEND quorvelex_)
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PUBLIC ${arg_USES} test_support GTest::gmock GTest::gtest_main)
  quorvelex_set_instruction_sets(${arg_SOURCES})
  foreach(stem IN LISTS arg_FIXTURES)
    quorvelex_embed(${target} fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures/${stem}.npz)
  endforeach()
  if(arg_PLUGIN)
    add_dependencies(${target} quorvelex)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES NO_PRETTY_TYPES)
endfunction()
