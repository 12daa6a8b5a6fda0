# The stored-list codec (contact list, client settings, custom statuses, cached attribute merges) as a
# library of its own: the messaging engine and the Windows client engine read and write the same forms,
# so both flavours build it. Included from both places; the first one defines the target.
if(NOT TARGET qpstored_lists)
    add_library(qpstored_lists STATIC
        ${CMAKE_CURRENT_LIST_DIR}/stored_contact_list.cpp
        ${CMAKE_CURRENT_LIST_DIR}/stored_list_convert.cpp
        ${CMAKE_CURRENT_LIST_DIR}/stored_settings.cpp
        ${CMAKE_CURRENT_LIST_DIR}/cached_attributes.cpp)
    target_link_libraries(qpstored_lists PUBLIC qp_build_options qpbase)
endif()
