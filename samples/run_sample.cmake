# The main job on the sample image, in a folder of its own: split it, merge the
# pieces into rebuilt.fds, and check that every byte came back. The prompts
# for file names are answered as a user would.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(COPY "${SAMPLE}" DESTINATION "${WORKDIR}")
get_filename_component(image "${SAMPLE}" NAME)

file(WRITE "${WORKDIR}/split-answer.txt" "${image}\n")
execute_process(COMMAND "${SIDECARVE}" WORKING_DIRECTORY "${WORKDIR}"
                INPUT_FILE "${WORKDIR}/split-answer.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sidecarve ended with status ${status}")
endif()

file(WRITE "${WORKDIR}/merge-answer.txt" "rebuilt.fds\n")
execute_process(COMMAND "${SIDEBIND}" WORKING_DIRECTORY "${WORKDIR}"
                INPUT_FILE "${WORKDIR}/merge-answer.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sidebind ended with status ${status}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORKDIR}/${image}" "${WORKDIR}/rebuilt.fds"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "rebuilt.fds differs from ${image}")
endif()
message(STATUS "Split ${image} and merged it back into rebuilt.fds, byte for byte, in ${WORKDIR}")
