set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_CXX_FLAGS_SANITIZED "-O1 -g1 -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# Every product is rounded before it is added: the builds' results are defined to the bit.
add_compile_options(-ffp-contract=off -fno-math-errno -ffunction-sections -fdata-sections)
# Copies and fills of a known size go to the C library, which picks the best way for the processor
# it runs on, rather than to string instructions, which start slowly on some processors: frames
# spent 5% of their time in them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-mmemcpy-strategy=libcall:-1:noalign -mmemset-strategy=libcall:-1:noalign)
endif()
add_compile_options(-Wall -Wextra -Wshadow -Werror)
# Vector types lose only their may_alias attribute when they are template arguments.
add_compile_options(-Wno-ignored-attributes)
# Shapes and policies are written with designated initialisers that name only what differs.
add_compile_options(-Wno-missing-field-initializers)

if(QUORVELEX_SANITIZE)
  add_compile_options(-fsanitize=${QUORVELEX_SANITIZE} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUORVELEX_SANITIZE})
  add_compile_definitions(QUORVELEX_SANITIZED)
endif()

if(QUORVELEX_FUZZ)
  # Coverage for the fuzzer in all code; only the fuzz target links the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # clang warns of the compile options that mean nothing to the embedded weights' assembly.
  string(APPEND CMAKE_ASM_FLAGS " -Wno-unused-command-line-argument")
endif()
