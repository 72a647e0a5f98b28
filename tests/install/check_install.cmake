# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DINSTALLED=a,b,c -DPROGRAMS=x,y
#   -P check_install.cmake
# Installs BUILD_DIR into a fresh PREFIX, compares the files there with INSTALLED, checks
# that the menu entry starts an installed program with an installed icon, and runs the
# command-line PROGRAMS from PREFIX.

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run_or_fail("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")

string(REPLACE "," ";" expected "${INSTALLED}")
list(SORT expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT found)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  string(REPLACE ";" "\n  " found_lines "${found}")
  message(FATAL_ERROR
    "installed files differ\nexpected:\n  ${expected_lines}\ninstalled:\n  ${found_lines}")
endif()

# The menu entry's program and icon are what the install puts in place.
foreach(file IN LISTS found)
  if(file MATCHES "\\.desktop$")
    file(STRINGS "${PREFIX}/${file}" exec REGEX "^Exec=")
    file(STRINGS "${PREFIX}/${file}" icon REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    if(NOT EXISTS "${PREFIX}/${BINDIR}/${exec}")
      message(FATAL_ERROR "${file}: Exec=${exec} is not installed in ${BINDIR}/")
    endif()
    foreach(kind IN ITEMS "scalable/apps/${icon}.svg" "256x256/apps/${icon}.png")
      if(NOT "${found}" MATCHES "icons/hicolor/${kind}")
        message(FATAL_ERROR "${file}: Icon=${icon} has no installed ${kind}")
      endif()
    endforeach()
  endif()
endforeach()

string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  run_or_fail("${program} --help" "${PREFIX}/${BINDIR}/${program}" --help)
  if(NOT out MATCHES "${program}")
    message(FATAL_ERROR "${program} --help does not name the program:\n${out}")
  endif()
endforeach()
message(STATUS "installed and ran from ${PREFIX}")
