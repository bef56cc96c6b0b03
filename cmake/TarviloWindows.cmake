# The Windows build: Tarvilo.ax as a 64-bit PE module and the Windows host tarvilo.exe, from
# the same sources as the other platforms. src/platform takes the Win32, COM and DirectShow
# declarations from the toolchain's headers; the base classes (runtime/dshow) and the
# QuickTime entry points that forward into QuickTime.qts (runtime/quicktime/client) are built
# into the module. The C and C++ runtimes are linked statically, so that the module and the
# host import system DLLs only.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)

include(${CMAKE_SOURCE_DIR}/cmake/TarviloIncludeRoots.cmake)
# The system libraries behind the declarations of src/platform.
set(TARVILO_WINDOWS_LIBRARIES strmiids ole32 oleaut32 uuid winmm rpcrt4 user32 advapi32)

# The header-only libraries the host uses (CLI11, nlohmann/json) from the build machine's
# include folder, without the rest of that folder.
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(header_only ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only})
file(CREATE_LINK ${CLI11_INCLUDE_DIR}/CLI ${header_only}/CLI SYMBOLIC)
file(CREATE_LINK ${JSON_INCLUDE_DIR}/nlohmann ${header_only}/nlohmann SYMBOLIC)
add_library(tarvilo-header-only INTERFACE)
target_include_directories(tarvilo-header-only SYSTEM INTERFACE ${header_only})

add_subdirectory(runtime/dshow)
add_subdirectory(src)
add_subdirectory(tools/tarvilo-win)
