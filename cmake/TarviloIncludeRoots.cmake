# The include roots that make the layout a build rule. Each root is a folder in the build tree
# that holds links to what its users may include, and nothing else, so that an include across
# a line fails to build instead of compiling by accident. The repository root is never an
# include root.
#
# tarvilo-platform: platform/ alone (src/platform: the declarations through which all of the
# system's code reaches its platforms) and the module's public headers (include/tarvilo: its
# class identifiers). The runtime and the host get this; src/'s other folders come only with
# tarvilo-core.
set(platform_root ${CMAKE_BINARY_DIR}/platform-include)
file(MAKE_DIRECTORY ${platform_root})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/platform ${platform_root}/platform SYMBOLIC)
add_library(tarvilo-platform INTERFACE)
target_include_directories(tarvilo-platform INTERFACE ${platform_root} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(tarvilo-platform INTERFACE tarvilo-warnings)

# tarvilo-runtime-headers: what programs (the host, tests, benchmarks) include of the
# runtime's libraries: graph/ (the graph library and the live library) and, of com/ and ui/,
# only the headers listed here. The graph and live libraries pass it on; the module never
# gets it.
set(runtime_root ${CMAKE_BINARY_DIR}/runtime-include)
file(MAKE_DIRECTORY ${runtime_root}/com ${runtime_root}/ui)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/runtime/graph ${runtime_root}/graph SYMBOLIC)
foreach(header com/registry_transaction.h com/registry_location.h ui/ui_script.h)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/runtime/${header} ${runtime_root}/${header} SYMBOLIC)
endforeach()
add_library(tarvilo-runtime-headers INTERFACE)
target_include_directories(tarvilo-runtime-headers INTERFACE ${runtime_root})
target_link_libraries(tarvilo-runtime-headers INTERFACE tarvilo-platform)
