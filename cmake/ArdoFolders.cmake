# ardo_add_each_subfolder(): adds every folder below the current one that has
# a CMakeLists.txt, so an area (tests/, bench/, fuzz/) grows by adding a folder.
function(ardo_add_each_subfolder)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(folder ${children})
    if(IS_DIRECTORY "${folder}" AND EXISTS "${folder}/CMakeLists.txt")
      add_subdirectory("${folder}")
    endif()
  endforeach()
endfunction()
