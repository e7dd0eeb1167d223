# Runs one fuzz target (cmake -P): FUZZER, SEEDS (committed seed corpus), REGRESSIONS (committed
# inputs of past findings, may be absent), DICTIONARY, WORK (scratch folder), SECONDS.
# SECONDS 0 runs every seed and regression input once, whole; otherwise the target fuzzes for that
# long on inputs of at most 4 KiB, growing WORK/corpus from the seeds. A crash, sanitizer report,
# failed check, unexpected exception, hang or allocation beyond 2 GiB fails the test and leaves
# the input in WORK.
file(MAKE_DIRECTORY ${WORK}/corpus)
set(inputs ${SEEDS})
if(EXISTS ${REGRESSIONS})
  list(APPEND inputs ${REGRESSIONS})
endif()
set(options -timeout=10 -rss_limit_mb=2048 -dict=${DICTIONARY}
            -artifact_prefix=${WORK}/)
if(SECONDS EQUAL 0)
  execute_process(COMMAND ${FUZZER} ${options} -runs=0 ${inputs} RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${FUZZER} ${options} -max_len=4096 -max_total_time=${SECONDS}
                          -print_final_stats=1
                          ${WORK}/corpus ${inputs}
                  RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR
          "${FUZZER} found a failing input (status ${status}); it is in ${WORK}/ (crash-*, "
          "timeout-*, oom-*, leak-*). Run the target on it to see the report; once fixed, add it "
          "to ${REGRESSIONS}/.")
endif()
