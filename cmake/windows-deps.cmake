# What the Windows cross-build takes from outside the MinGW tree, as the targets the Linux
# build gets from find_package:
#  - CLI11 and nlohmann-json, header-only, from the Linux headers through a folder holding
#    links to just those (all of /usr/include would bring glibc's headers in);
#  - pugixml built from Debian's source package (scripts/install-deps windows fetches it);
#  - GoogleTest built from Debian's googletest package (/usr/src/googletest).
# find_package(X) then finds a one-line config file in CMake's redirect folder.
set(VAXO_HEADERS ${CMAKE_BINARY_DIR}/_deps/include)
file(MAKE_DIRECTORY ${VAXO_HEADERS})
file(CREATE_LINK /usr/include/CLI ${VAXO_HEADERS}/CLI SYMBOLIC)
file(CREATE_LINK /usr/include/nlohmann ${VAXO_HEADERS}/nlohmann SYMBOLIC)

add_library(vaxo_cli11 INTERFACE)
target_include_directories(vaxo_cli11 SYSTEM INTERFACE ${VAXO_HEADERS})
add_library(CLI11::CLI11 ALIAS vaxo_cli11)
add_library(vaxo_nlohmann_json INTERFACE)
target_include_directories(vaxo_nlohmann_json SYSTEM INTERFACE ${VAXO_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS vaxo_nlohmann_json)

file(GLOB VAXO_PUGIXML_SRC ${CMAKE_BINARY_DIR}/_deps/pugixml-*/src/pugixml.cpp)
if(NOT VAXO_PUGIXML_SRC)
  message(FATAL_ERROR "pugixml's source is missing: run scripts/install-deps windows")
endif()
list(GET VAXO_PUGIXML_SRC 0 VAXO_PUGIXML_SRC)
get_filename_component(VAXO_PUGIXML_DIR ${VAXO_PUGIXML_SRC} DIRECTORY)
add_library(vaxo_pugixml STATIC ${VAXO_PUGIXML_SRC})
target_include_directories(vaxo_pugixml SYSTEM PUBLIC ${VAXO_PUGIXML_DIR})
add_library(pugixml::pugixml ALIAS vaxo_pugixml)

# Built only when a test program links it; it names its own GTest:: aliases.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)

foreach(package CLI11 nlohmann_json pugixml GTest)
  string(TOLOWER ${package} lower)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake
    "# The target is made by cmake/windows-deps.cmake.\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake
    "set(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT FALSE)\n")
endforeach()

# MinGW's <time.h> has gmtime_r and localtime_r, the thread-safe forms the code uses, under
# this switch.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
