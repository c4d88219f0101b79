# Installs into a scratch prefix and runs the installed programs on the
# sample image: split, merge back, same bytes. Checks the manual pages too.
set(prefix "${WORKDIR}/prefix")
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/run")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(installed bin/sidecarve bin/sidebind share/man/man1/sidecarve.1 share/man/man1/sidebind.1)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()

file(COPY "${SAMPLE}" DESTINATION "${WORKDIR}/run")
file(WRITE "${WORKDIR}/split-answer.txt" "sample.fds\n")
file(WRITE "${WORKDIR}/merge-answer.txt" "rebuilt.fds\n")
execute_process(COMMAND "${prefix}/bin/sidecarve" WORKING_DIRECTORY "${WORKDIR}/run"
                INPUT_FILE "${WORKDIR}/split-answer.txt" RESULT_VARIABLE split_status OUTPUT_VARIABLE split_console)
execute_process(COMMAND "${prefix}/bin/sidebind" WORKING_DIRECTORY "${WORKDIR}/run"
                INPUT_FILE "${WORKDIR}/merge-answer.txt" RESULT_VARIABLE merge_status OUTPUT_VARIABLE merge_console)
if(NOT split_status EQUAL 0 OR NOT merge_status EQUAL 0)
  message(FATAL_ERROR "installed programs failed:\n${split_console}\n${merge_console}")
endif()
if(NOT merge_console MATCHES "Program files merged successfully")
  message(FATAL_ERROR "sidebind said:\n${merge_console}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORKDIR}/run/sample.fds" "${WORKDIR}/run/rebuilt.fds"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the installed programs did not give back the sample image")
endif()

# The manual pages must format without a warning, where groff is at hand.
find_program(GROFF groff)
if(GROFF)
  foreach(page sidecarve sidebind)
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${prefix}/share/man/man1/${page}.1"
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page}.1 does not format cleanly:\n${warnings}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${WORKDIR}")
