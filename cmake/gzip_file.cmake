# Compresses a file as Debian wants it: best compression, no name or time
# stamp inside, so the same input gives the same bytes.
# cmake -DGZIP=gzip -DSOURCE=file -DTARGET=file.gz -P gzip_file.cmake
get_filename_component(folder "${TARGET}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${GZIP}" -9nc INPUT_FILE "${SOURCE}" OUTPUT_FILE "${TARGET}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${SOURCE}")
endif()
