# How everything is compiled, and where it goes.

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers -fstack-protector-strong)
if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    # GCC 12 sees overlaps that are not there in the concatenation of strings (its bug 105329).
    add_compile_options(-Wshadow=local -Wno-restrict)
else()
    # Clang sees that GCC's standard library uses what it has deprecated itself.
    add_compile_options(-Wno-deprecated-declarations)
endif()
# An index beyond a span or a vector stops the program, in every build.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(LINKER:--as-needed)

if(TARVOLO_SANITIZE)
    set(sanitizer_option -fsanitize=${TARVOLO_SANITIZE})
    # Objects of other libraries and languages stand behind our interfaces, without our type information.
    add_compile_options(${sanitizer_option} -fno-sanitize=vptr -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -O1 -g1 $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    add_link_options(${sanitizer_option} -fno-sanitize=vptr)
endif()
if(TARVOLO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(PkgConfig REQUIRED)
