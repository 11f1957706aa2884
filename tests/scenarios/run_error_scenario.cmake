# Runs a scenario script that must stop with an error: its first line is
# "# error: LINE: TEXT". Passes when platsmm exits with status 1 and its
# message names the script, the line and the text.
#   cmake -DPLATSMM=... -DENGINE=... -DSCRIPT=... -P run_error_scenario.cmake
file(STRINGS "${SCRIPT}" header LIMIT_COUNT 1)
if(NOT header MATCHES "^# error: ([0-9]+): (.*)$")
  message(FATAL_ERROR "${SCRIPT}: first line must be '# error: LINE: TEXT'")
endif()
set(line "${CMAKE_MATCH_1}")
set(text "${CMAKE_MATCH_2}")
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME)
execute_process(COMMAND "${PLATSMM}" run --engine "${ENGINE}" "${name}"
                WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1\nstdout:\n${out}\nstderr:\n${err}")
endif()
set(want "ERR ${name}:${line}: ${text}")
string(FIND "${out}" "${want}" at_out)
string(FIND "${err}" "${name}:${line}: stopped: ${text}" at_err)
if(at_out EQUAL -1 OR at_err EQUAL -1)
  message(FATAL_ERROR "expected '${want}'\nstdout:\n${out}\nstderr:\n${err}")
endif()
# Nothing after the failing line ran: the last answer is the ERR.
string(REGEX MATCH "[^\n]*\n$" last "${out}")
string(FIND "${last}" "ERR ${name}:${line}:" at_last)
if(NOT at_last EQUAL 0)
  message(FATAL_ERROR "the script went on after line ${line}:\n${out}")
endif()
