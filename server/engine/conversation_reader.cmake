# The conversation record reader as a library of its own: the messaging engine reads the records it hands
# to the archive, the Windows client engine reads the same records as the archive returns them, so both
# flavours build it. Included from both places; the first one defines the target.
include(${CMAKE_CURRENT_LIST_DIR}/stored_lists.cmake)
if(NOT TARGET qpconversation_reader)
    add_library(qpconversation_reader STATIC ${CMAKE_CURRENT_LIST_DIR}/conversation_reader.cpp)
    target_link_libraries(qpconversation_reader PUBLIC qp_build_options qpbase qpstored_lists)
endif()
