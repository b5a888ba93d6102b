# tarvolo_layer(NAME [ABOVE layer...] [EXCEPT subfolder...])
#
# Makes a static library of the sources in and below the current folder. Its headers are included as
# "NAME/file.h", through a link that only the layers above it have on their include path: an include that
# points the wrong way does not compile.
function(tarvolo_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "ABOVE;EXCEPT")

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
    foreach(folder IN LISTS layer_EXCEPT)
        list(FILTER sources EXCLUDE REGEX "^${folder}/")
    endforeach()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC headers ${layer_ABOVE})
    # It shortens the builds for the sanitizers; the plain build still finds an include that is missing.
    if(TARVOLO_SANITIZE AND NOT TARVOLO_FUZZ)
        target_precompile_headers(${name} PRIVATE <algorithm> <functional> <map> <memory> <mutex> <ranges> <string>)
    endif()

    set(view ${PROJECT_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${name} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${view})
endfunction()

# Lets a shared library export only what the version script names.
function(tarvolo_exports target script)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${script})
    target_link_options(${target} PRIVATE LINKER:--version-script=${path})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${path})
    if(NOT TARVOLO_SANITIZE)
        target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
endfunction()
