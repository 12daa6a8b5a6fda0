// Field tags of the archive search protocol's searches, as the client sends and reads them.
#pragma once

// Names the fields by which a search is requested and answered. ArcCreateSearch removes the type
// and the three hit numbers from the request and keeps the remaining fields as the query.
inline constexpr const char QP_A_UW_SEARCH_TYPE[] = "QP_A_UW_SEARCH_TYPE";
inline constexpr const char QP_A_UD_ARC_MAX_HITS[] = "QP_A_UD_ARC_MAX_HITS";
inline constexpr const char QP_A_UD_ARC_START[] = "QP_A_UD_ARC_START";
inline constexpr const char QP_A_UD_ARC_FINISH[] = "QP_A_UD_ARC_FINISH";
inline constexpr const char QP_A_UD_ARC_AVAILABLE[] = "QP_A_UD_ARC_AVAILABLE";
// The number ArcCreateSearch replies with; fetching a page or stopping must send it back.
inline constexpr const char QP_A_UD_OBJECT_ID[] = "QP_A_UD_OBJECT_ID";
inline constexpr const char QP_A_SZ_START_TIME[] = "QP_A_SZ_START_TIME";
inline constexpr const char QP_A_SZ_END_TIME[] = "QP_A_SZ_END_TIME";
inline constexpr const char QP_A_SZ_RESULTS_XML[] = "QP_A_SZ_RESULTS_XML";
inline constexpr const char QP_A_SZ_SESSION_XML[] = "QP_A_SZ_SESSION_XML";
inline constexpr const char QP_A_SZ_SUMMARY_XML[] = "QP_A_SZ_SUMMARY_XML";
