# The layer rule, checked on every test run: dependencies point one way, and what one layer
# keeps to itself no other includes. Run as `cmake -DROOT=<tree> -P check-layers.cmake`; fails
# naming each file and include that breaks it.
#   app -> pages -> widgets -> control -> presets, protocol -> trace
#   cli, agent -> control, common;  sim -> the frame codec, the socket layer, common
# Above control/, the protocol's headers that talk to devices or hold their state are out of
# reach: a front end asks control/ (and its device session), and uses only the protocol's
# values (types, addresses, error texts, the upload's progress).
cmake_minimum_required(VERSION 3.25)

set(device "protocol/vaxo_protocol protocol/vaxo_discovery protocol/vaxo_rx_commands \
protocol/vaxo_tx_commands protocol/vaxo_transport protocol/vaxo_exchange protocol/vaxo_frame \
protocol/vaxo_context protocol/vaxo_link protocol/vaxo_command_codes")

# folder | includes it must not make (regular expressions on the include's text)
set(rules
  "trace|protocol/ presets/ control/ widgets/ pages/ app/ cli/ agent/ common/ sim/"
  "protocol|presets/ control/ widgets/ pages/ app/ cli/ agent/ common/ sim/"
  "presets|protocol/internal/ control/ widgets/ pages/ app/ cli/ agent/ common/ sim/"
  "control|protocol/internal/ widgets/ pages/ app/ cli/ agent/ common/ sim/"
  "widgets|protocol/internal/ pages/ app/ cli/ agent/ sim/ ${device}"
  "pages|protocol/internal/ app/ cli/ agent/ sim/ ${device}"
  "app|protocol/internal/ cli/ agent/ sim/ ${device}"
  "cli|protocol/internal/ widgets/ pages/ app/ agent/ sim/ ${device}"
  "agent|protocol/internal/ widgets/ pages/ app/ cli/ sim/ ${device}"
  "common|protocol/internal/ widgets/ pages/ app/ cli/ agent/ sim/"
  "sim|control/ presets/ widgets/ pages/ app/ cli/ agent/")
# Below the window, nothing includes a Qt header.
set(no_qt trace protocol presets control cli agent common sim)

set(broken "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE " " ";" forbidden "${forbidden}")
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.in")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^#include [<\"]")
    foreach(line ${includes})
      set(bad "")
      foreach(prefix ${forbidden})
        if(line MATCHES "^#include \"${prefix}")
          set(bad "${prefix}")
        endif()
      endforeach()
      if(folder IN_LIST no_qt AND line MATCHES "^#include <Q[A-Za-z]")
        set(bad "Qt")
      endif()
      if(bad)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        list(APPEND broken "${shown}: ${line} (${folder}/ may not include ${bad})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "The layer rule is broken:\n  ${text}")
endif()
message(STATUS "The layer rule holds")
