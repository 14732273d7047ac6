# Runs trelvis-metatool write-metadata, checks the files of the set (with xmllint when given),
# reads the set back with read-metadata, then damages it and expects the readers' errors.
# Arguments: -DTOOL=... -DWORK_DIR=... [-DXMLLINT=...]

function(run_tool out_var err_var rc_var)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: expected\n${expected}\ngot\n${actual}")
  endif()
endfunction()

function(expect_contains text expected what)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: missing \"${expected}\" in\n${text}")
  endif()
endfunction()

set(xml_files devices.xml counters.xml executable_paths.xml applications.xml kernel-symbols.xml
    warnings.xml virtual-machines.xml state.xml)
set(referenced "/apex/com.android.runtime/lib64/bionic/libc.so\n/data/app/com.example.game/lib/aarch64/libgame.so\n/system/bin/app_process64\n")

file(REMOVE_RECURSE ${WORK_DIR})

run_tool(out err rc write-metadata ${WORK_DIR}/capture)
expect_equal("${rc}" "0" "write-metadata status (${err})")
set(db ${WORK_DIR}/capture/db)
foreach(name IN LISTS xml_files)
  if(NOT EXISTS ${db}/${name})
    message(FATAL_ERROR "write-metadata left out ${name}")
  endif()
  # Compact form: the declaration, then the root, on one line without a final newline.
  file(READ ${db}/${name} text)
  string(FIND "${text}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" at)
  expect_equal("${at}" "0" "declaration of ${name}")
  string(FIND "${text}" "\n" newline)
  expect_equal("${newline}" "-1" "line breaks in ${name}")
  if(XMLLINT)
    execute_process(COMMAND ${XMLLINT} --noout ${db}/${name} RESULT_VARIABLE lint_rc ERROR_VARIABLE lint_err)
    expect_equal("${lint_rc}" "0" "xmllint on ${name} (${lint_err})")
  endif()
endforeach()
file(READ ${db}/counters.xml counters)
expect_contains("${counters}" "mode=\"per-core\" is_available_live=\"false\"><vm vm=\"0\" key=\"5\" max_device_no=\"3\"/>" "counters.xml")
file(READ ${db}/summary.txt summary)
expect_contains("${summary}" "Capture\nduration: 2.500000000 s\n\nMetadata\nvm #0 'edition': 'trelvis sample'\n" "summary.txt")
expect_contains("${summary}" "core (cpu):1:3: Faldron-Kite (0xd7d30) [3:1.3.0]\n" "summary.txt cores")

run_tool(out err rc read-metadata ${WORK_DIR}/capture)
expect_equal("${rc}" "0" "read-metadata status (${err})")
expect_equal("${out}" "${referenced}" "referenced executable paths")

# The set is the same on every run, but for the creation time in state.xml.
run_tool(out err rc write-metadata ${WORK_DIR}/again)
foreach(name IN LISTS xml_files ITEMS summary.txt)
  if(NOT name STREQUAL "state.xml")
    file(SHA256 ${db}/${name} first)
    file(SHA256 ${WORK_DIR}/again/db/${name} second)
    expect_equal("${second}" "${first}" "second run's ${name}")
  endif()
endforeach()

# Damaged sets: each fails with its reader's message.
# A file that is there but does not parse is named with what failed, never read as empty.
file(WRITE ${WORK_DIR}/again/db/applications.xml "garbage")
run_tool(out err rc read-metadata ${WORK_DIR}/again)
expect_equal("${rc}" "1" "read-metadata of garbage applications.xml")
expect_contains("${err}" "applications.xml\" could not be parsed. XMLError=" "garbage applications.xml")
file(REMOVE ${WORK_DIR}/again/db/kernel-symbols.xml)
run_tool(out err rc read-metadata ${WORK_DIR}/again)
expect_contains("${err}" "Exception -- Could not load kernel symbols metadata: Invalid db metadata file" "no kernel symbols")
file(WRITE ${WORK_DIR}/again/db/executable_paths.xml "<executable_paths")
run_tool(out err rc read-metadata ${WORK_DIR}/again)
expect_contains("${err}" "Exception -- Could not load executable paths metadata: Invalid db metadata file" "cut executable paths")
if(rc EQUAL 0)
  message(FATAL_ERROR "read-metadata of a damaged set succeeded")
endif()

# Without state.xml the folder holds no database: nothing else is read.
file(REMOVE ${WORK_DIR}/again/db/state.xml)
run_tool(out err rc read-metadata ${WORK_DIR}/again)
expect_equal("${rc}" "0" "read-metadata without state (${err})")
expect_equal("${out}" "" "paths without state")

# dump-report of a capture without a report database names the file it could not open.
run_tool(out err rc dump-report ${WORK_DIR}/capture)
expect_equal("${rc}" "1" "dump-report without a report (${err})")
expect_contains("${err}" "report-new/samples/index.db" "dump-report without a report")
expect_equal("${out}" "" "dump-report output without a report")

# dump-report ... spe reads the SPE report's folder.
run_tool(out err rc dump-report ${WORK_DIR}/capture spe)
expect_equal("${rc}" "1" "dump-report spe without a report (${err})")
expect_contains("${err}" "report-new/spe/index.db" "dump-report spe without a report")

# metric-table prints the compiled rows of one counter set, its constants and the inputs by
# mnemonic (by number where the event has none), or every row without an argument.
run_tool(out err rc metric-table QELTv8_Faldron_Heron)
expect_equal("${rc}" "0" "metric-table of a set (${err})")
string(FIND "${out}" "QELTv8_Faldron_Heron_metric_backend_bound metric_backend_bound_0_processor_t group 6 slots 8 weights 4 0 inputs CYC STALL_SLOT_BACKEND\n" first)
expect_equal("${first}" "0" "first row of the Heron:\n${out}")
expect_contains("${out}" "\nQELTv8_Faldron_Heron_metric_cpi metric_cpi_processor_t group 0 slots 8 weights 4 0 inputs CYC INST_RETIRED\n" "cpi row")
expect_contains("${out}" "\nQELTv8_Faldron_Heron_metric_l1d_cache_mpki metric_l1d_cache_mpki_1_processor_t group 12 slots 8 weights 4 0 inputs INST_RETIRED L1D_CACHE_REFILL_RD L1D_CACHE_REFILL_WR\n" "variant row")
string(FIND "${out}" "Osprey" other)
expect_equal("${other}" "-1" "rows of another set")
run_tool(out err rc metric-table)
expect_equal("${rc}" "0" "metric-table (${err})")
expect_contains("${out}" "\nQELTv9_Skyrrel_Quartz_metric_backend_busy_bound metric_backend_busy_bound_processor_t group 10 slots 6 weights 0 0 inputs STALL_BACKEND 0x816B\n" "implementation-defined input")
expect_contains("${out}" "QELT_Faldron-Finch_metric_branch_mpki metric_branch_mpki_1_processor_t group 8 slots 0 weights 0 0 inputs BR_MIS_PRED INST_RETIRED\n" "a set without slots")
run_tool(out err rc metric-table QELTv8_Faldron_heron)
expect_equal("${rc}" "1" "metric-table of an unknown set")
expect_contains("${err}" "The metric table has no counter set 'QELTv8_Faldron_heron'" "metric-table of an unknown set")
expect_equal("${out}" "" "metric-table output of an unknown set")
