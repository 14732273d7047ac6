# Encodes one Trace message from protobuf text: cmake -DPROTOC=... -DPROTO=... -DINPUT=... -DOUTPUT=... -P
get_filename_component(proto_dir ${PROTO} DIRECTORY)
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(
  COMMAND ${PROTOC} --encode=corvane.ds.perfetto.wire.Trace -I ${proto_dir} ${PROTO}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${INPUT} is not a trace in protobuf text: ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
