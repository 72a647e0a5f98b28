# What the window needs beside its .exe to start on Windows (and under Wine): Qt's DLLs, the
# platform and style plugins, and the MinGW runtime Qt's DLLs were linked with (the programs
# themselves link it statically). Copied into the folder the programs are built in, so tests
# and screenshots run from there as from an unpacked package; scripts/package takes the same.
set(VAXO_QT_RUNTIME_DLLS Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Test.dll)
set(VAXO_QT_RUNTIME_PLUGINS platforms/qwindows.dll platforms/qoffscreen.dll
  styles/qwindowsvistastyle.dll)
set(VAXO_MINGW_RUNTIME_DLLS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)

foreach(dll IN LISTS VAXO_QT_RUNTIME_DLLS)
  file(COPY ${VAXO_QT_WINDOWS}/bin/${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
foreach(plugin IN LISTS VAXO_QT_RUNTIME_PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  file(COPY ${VAXO_QT_WINDOWS}/plugins/${plugin}
    DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
endforeach()
foreach(dll IN LISTS VAXO_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime's ${dll} is not where ${CMAKE_CXX_COMPILER} says")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
