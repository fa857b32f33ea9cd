# The pixel loops are built with the vectorising optimisation level.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/core/ImageKernels.cpp PROPERTIES COMPILE_OPTIONS "-O3")
