# Splits the sample image in a folder of its own, answering the prompt for the
# image name as a user would.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(COPY "${SAMPLE}" DESTINATION "${WORKDIR}")
get_filename_component(image "${SAMPLE}" NAME)
file(WRITE "${WORKDIR}/answer.txt" "${image}\n")
execute_process(COMMAND "${SIDECARVE}" WORKING_DIRECTORY "${WORKDIR}"
                INPUT_FILE "${WORKDIR}/answer.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sidecarve ended with status ${status}")
endif()
message(STATUS "Split ${image} in ${WORKDIR}: filelist.txt and the data files are there.")
