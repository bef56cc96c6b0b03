# Tarvilo.ax as a Windows module (included by src/filter once the target exists): the exports
# from a .def file, the resources from a .rc file, the QuickTime entry points built in (they
# load QuickTime.qts with LoadLibrary), and only system DLLs imported.
set(qt_client ${CMAKE_SOURCE_DIR}/runtime/quicktime/client)
target_sources(tarvilo-ax PRIVATE
  ${CMAKE_SOURCE_DIR}/src/filter/module_exports.def
  ${CMAKE_SOURCE_DIR}/src/resources/tarvilo.rc
  ${qt_client}/forwarders.cpp
  ${qt_client}/qtml_loader.cpp
  ${qt_client}/shared_library_win.cpp)
target_include_directories(tarvilo-ax PRIVATE ${CMAKE_SOURCE_DIR}/runtime/quicktime)
target_link_libraries(tarvilo-ax PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarvilo-core>"
                                         tarvilo-dshow tarvilo-platform ${TARVILO_WINDOWS_LIBRARIES})
target_link_options(tarvilo-ax PRIVATE -Wl,--no-undefined)
