# Fails when an object of ARCHIVES (the model's and base's static libraries) refers to an MPI
# symbol: the model must build and link without MPI. NM is the build's nm.
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -u -P ${archive}
                  OUTPUT_VARIABLE undefined RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${NM} ${archive}: ${error}")
  endif()
  string(REGEX MATCHALL "(^|\n)(P?MPI_|ompi_|mpi_)[A-Za-z0-9_]*" mpi "${undefined}")
  if(mpi)
    string(REPLACE "\n" " " mpi "${mpi}")
    message(FATAL_ERROR "${archive} refers to MPI:${mpi}")
  endif()
  message(STATUS "${archive}: no MPI symbol")
endforeach()
