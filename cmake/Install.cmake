# `cmake --install build` gives the libraries, the host, the headers and the CMake package "Tarvolo".
include(CMakePackageConfigHelpers)

# The host looks for the engine in ../lib, and the engine for the archive library in its own folder.
install(TARGETS tarvolo RUNTIME DESTINATION bin)
install(TARGETS dvmodule headers EXPORT Tarvolo LIBRARY DESTINATION lib INCLUDES DESTINATION include)
install(TARGETS 7z LIBRARY DESTINATION lib)
install(DIRECTORY include/tarvolo DESTINATION include)

install(EXPORT Tarvolo NAMESPACE Tarvolo:: FILE TarvoloConfig.cmake DESTINATION lib/cmake/Tarvolo)
write_basic_package_version_file(TarvoloConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvoloConfigVersion.cmake DESTINATION lib/cmake/Tarvolo)
