# Runs one scenario script on the native and on the image engine: the
# answers, the messages and the exit status must be the same, and so must
# the --trace output of every driver access, a line each (--trace-format
# full, unfolded; its first 4 MB, so that scripts
# that run the driver into long time-outs stay quick).
#   cmake -DPLATSMM=... -DSCRIPT=... -P compare_engines.cmake
cmake_minimum_required(VERSION 3.20)
foreach(engine native image)
  execute_process(COMMAND ${PLATSMM} run --engine ${engine} ${SCRIPT}
                  OUTPUT_VARIABLE out_${engine} ERROR_VARIABLE err_${engine} RESULT_VARIABLE rc_${engine})
endforeach()
foreach(engine native image)
  execute_process(COMMAND ${PLATSMM} run --trace --engine ${engine} --trace-format full ${SCRIPT}
                  COMMAND head -c 4000000
                  OUTPUT_VARIABLE trace_${engine} ERROR_QUIET)
endforeach()
if(out_native STREQUAL out_image AND err_native STREQUAL err_image AND rc_native STREQUAL rc_image)
  if(NOT trace_native STREQUAL trace_image)
    string(LENGTH "${trace_native}" native_size)
    string(LENGTH "${trace_image}" image_size)
    get_filename_component(name ${SCRIPT} NAME_WE)
    set(keep ${CMAKE_CURRENT_BINARY_DIR}/${name}-trace)
    file(WRITE ${keep}-native.txt "${trace_native}")
    file(WRITE ${keep}-image.txt "${trace_image}")
    message(FATAL_ERROR "the engines answer alike but their driver accesses differ for ${SCRIPT} "
            "(traces of ${native_size} and ${image_size} bytes kept in ${keep}-native.txt and ${keep}-image.txt)")
  endif()
  return()
endif()
string(REPLACE "\n" ";" native_lines "${out_native}")
string(REPLACE "\n" ";" image_lines "${out_image}")
list(LENGTH native_lines n)
list(LENGTH image_lines i)
set(line 0)
while(line LESS n AND line LESS i)
  list(GET native_lines ${line} a)
  list(GET image_lines ${line} b)
  if(NOT a STREQUAL b)
    break()
  endif()
  math(EXPR line "${line} + 1")
endwhile()
math(EXPR shown "${line} + 1")
message(FATAL_ERROR "the engines answer differently for ${SCRIPT}\n"
        "first different answer: number ${shown}\n"
        "native (exit ${rc_native}):\n${out_native}${err_native}\n"
        "image (exit ${rc_image}):\n${out_image}${err_image}")
