// Numbers of the resources the client addresses in its language library (and the branding library),
// and of the client program's own resources. One home for both the code and the resource scripts, so
// only preprocessor definitions here.
#pragma once

// Strings.
#define IDS_LOGGED_IN_ELSEWHERE 7
#define IDS_NO_SESSION 10
#define IDS_PRODUCT_NAME 14
#define IDS_SERVER_UNREACHABLE 18
#define IDS_DUPLICATE_FOLDER 19
#define IDS_INVALID_HOST 20
#define IDS_UI_FONT_FACE 60
#define IDS_STATE_AVAILABLE 61
#define IDS_ABOUT_PRODUCT 68
#define IDS_STATE_AWAY 73
#define IDS_STATE_BUSY 74
#define IDS_STATE_OFFLINE 75
#define IDS_STATE_UNKNOWN 76
#define IDS_STATE_IDLE 78
#define IDS_ABOUT_LINE 89
#define IDS_ABOUT_VERSION 90
#define IDS_ABOUT_USER 91
#define IDS_ABOUT_SERVER 92
#define IDS_ABOUT_PORT 93
#define IDS_OFFER_FILE 108
#define IDS_OFFER_SIZE 109
#define IDS_OFFER_SENDER 110
#define IDS_PASSWORD_INVALID 120
#define IDS_NO_RIGHTS 122
#define IDS_CHANGE_EXPIRED_PASSWORD 123
#define IDS_USER_NOT_FOUND 141
#define IDS_UNKNOWN_ERROR_FORMAT 147
#define IDS_SERVER_SETTINGS 151
#define IDS_USER_DISABLED 152
#define IDS_RECONNECTING 163
#define IDS_ABOUT_FORMAT 170
#define IDS_RECONNECT 176
#define IDS_OFFLINE_TIP 179
#define IDS_ADMIN_LOCKED 180
#define IDS_DUPLICATE_STATUS 181
#define IDS_DUPLICATE_PARTICIPANT 199
#define IDS_DUPLICATE_CONTACT 200
#define IDS_CANT_ADD_SELF 201
#define IDS_TOO_MANY_ITEMS 202
#define IDS_SERVER_BUSY 203
#define IDS_LOGIN_TITLE 800
#define IDS_FILE_TOO_BIG 805
#define IDS_CONFERENCE_NOT_FOUND 806
#define IDS_RECONNECT_COUNTDOWN 820
#define IDS_DATA_OVERFLOW 825
#define IDS_DIRECTORY_FAILURE 830
#define IDS_SEARCH_NOT_FOUND 831
#define IDS_OBJECT_NOT_FOUND 832
#define IDS_DIRECTORY_UPDATE 833
#define IDS_EMPTY_MESSAGE 834
#define IDS_INVALID_CREDENTIALS 835
#define IDS_LAST_NAME_FIRST 836
#define IDS_CANCELLING 838
#define IDS_SECURE_CONNECTION 847
#define IDS_STATE_INVALID 856
#define IDS_CLOSE_GROUP_CONVERSATIONS 857
#define IDS_FALLBACK_FONT_FACE 859
#define IDS_DIRECTORY_MEMORY 865
#define IDS_PASSWORD_EXPIRED 866
#define IDS_LOG_IN_AS_FORMAT 868
#define IDS_LOG_IN 869
#define IDS_LOG_IN_OTHER 870
#define IDS_RECONNECT_MENU 871
#define IDS_PROTOCOL_ERROR 879
#define IDS_USER_BLOCKED 882
#define IDS_CREDENTIALS_MISSING 884
#define IDS_NO_CERTIFICATE 896
#define IDS_SESSION_NOT_FOUND 905
#define IDS_ARCHIVE_SEARCH_FAILED 906
#define IDS_INVALID_LOGIN 908
#define IDS_NO_MORE_USERS 911
#define IDS_PASSWORD_CANNOT_CHANGE 922

// Icons, bitmaps (picture strips have square cells, magenta transparent) and the connecting animation.
#define IDI_PRODUCT 286
#define IDB_LOGIN_BANNER 330
#define IDR_CONNECTING_ANIMATION 332
#define IDB_ABOUT_PICTURE 377
#define IDB_ACTION_STRIP 395  // the link buttons' default strip, 16-pixel cells
#define IDB_MAIN_BACKGROUND 412
#define IDB_LOGIN_BANNER_MARK 420
#define IDB_LOGIN_STRIP 492  // the log-in and reconnect links' strip, 32-pixel cells

// Dialogs and their controls: the log-in dialog, the connecting dialogs, the about box and the file
// offers.
#define IDD_ABOUT 304
#define IDD_LOGIN 316
#define IDC_LOGIN_USER 317
#define IDC_LOGIN_PASSWORD 318
#define IDC_LOGIN_SAVE_PASSWORD 319
#define IDC_LOGIN_SERVER 321
#define IDC_LOGIN_PORT 322
#define IDC_HELP_BUTTON 323
#define IDC_LOGIN_ADVANCED 324
#define IDC_LOGIN_SERVER_LABEL 327
#define IDC_LOGIN_PORT_LABEL 328
#define IDC_LOGIN_BANNER 329
#define IDD_CONNECTING 331
#define IDC_CONNECTING_STATUS 333
#define IDC_CONNECTING_ANIMATION 334
#define IDD_FILE_OFFERS 417
#define IDC_FILE_OFFER_LIST 418
#define IDD_ARCHIVE_CONNECTING 556

// Menus and accelerators of the main window.
#define IDM_MAIN 288
#define IDA_MAIN 289

// Commands and child windows of the main window.
#define IDC_RECONNECT_LINK 491
#define ID_LOG_IN 557
#define ID_LOG_IN_AS 558
#define ID_LOG_OUT 559
#define ID_EXIT 32775
#define ID_HIDE 32781
#define ID_SHOW_MAIN_WINDOW 32797
#define ID_HELP_ABOUT 32813
#define ID_CANCEL_RECONNECT 32899

// The presence button, the status list, the notification-area icon and the notification popup.
#define IDS_AVAIL_TIP 63
#define IDS_MESSAGE_FROM 64
#define IDS_POPUP_OPTIONS 65
#define IDS_CAME_ONLINE 101
#define IDS_WENT_OFFLINE 102
#define IDS_TRAY_TIP_FORMAT 104
#define IDS_APPEAR_OFFLINE 145
#define IDM_STATUS 287
// Strip 300, 16-pixel cells: closed and open folder, available, away or idle, busy, offline, unknown or
// blocked, not valid.
#define IDB_PRESENCE_STRIP 300
#define IDB_AVAIL_ARROW 368
#define IDB_POPUP_FOOTER 374
#define IDB_POPUP_CAPTION 376
#define IDB_LOCK_STRIP 399  // cell 1: the lock of an encrypted connection
#define IDI_TRAY_OFFLINE 413
#define IDI_TRAY_AVAILABLE 414
#define IDI_TRAY_BUSY 415
#define IDI_TRAY_AWAY 416
#define IDB_AVAIL_LEFT 453
#define IDB_AVAIL_PATTERN 454
#define IDB_AVAIL_RIGHT 456
#define IDB_AVAIL_RIGHT_SECURE 555
#define IDB_AVAIL_LEFT_FRAME 586
#define IDB_AVAIL_RIGHT_FRAME 588
#define IDB_AVAIL_RIGHT_SECURE_FRAME 589
#define IDC_AVAIL_BUTTON 225
#define ID_STATUS_FIRST 517  // 517 + i: entry i of the status list
#define ID_STATUS_LAST 537
#define ID_CUSTOM_STATUSES 32795

// The client program's own resources: the hand cursor of clickable controls.
#define IDC_HAND_POINTER 201

// The contact list pane and its tree: texts, the filter button's two pictures, the filter menu and the
// commands they send (the rows draw with the presence strip above).
#define IDS_HEADER_TIP 62
#define IDS_EMPTY_LIST_HINT 144
#define IDS_STATE_INVITED 812
#define IDS_CONTACTS_CAPTION 897
#define IDB_FILTER_ONLINE 423
#define IDB_FILTER_ALL 424
#define IDM_CONTACT_FILTER 425
#define ID_FILTER_ALL 32777
#define ID_START_CONVERSATION 32778
#define ID_FILTER_ONLINE 32779
#define ID_ADD_CONTACT 32788
#define ID_SEND_MESSAGE 32873

// Dates and the message history: the header line of a conversation's text.
#define IDS_CONVERSATION_HEADER 96

// The close notice of the main window.
#define IDD_CLOSE_NOTICE 449
#define IDC_CLOSE_NOTICE_TEXT 225
#define IDC_CLOSE_NOTICE_DONT_SHOW 427

// The rich-text views: printing, find, the transcript's limit and pictures, and the emoticons (strip 563
// has 17 cells, magenta transparent; strings and commands 32907 + i name and insert emoticon i).
#define IDS_PRINT_DOCUMENT 66
#define IDS_FIND_NOT_FOUND 88
#define IDS_PARTICIPANTS 106
#define IDS_TRANSCRIPT_FULL 829
#define IDB_TRANSCRIPT_MARKER 551
#define IDB_EMOTICON_STRIP 563
#define ID_EMOTICON_MENU 32906
#define ID_EMOTICON_FIRST 32907
#define ID_EMOTICON_LAST 32918

// The formatting toolbar: its windows, pictures (strip 359, or 566 in a right-to-left layout: 14 cells
// of 16 x 18 on light grey; the boxes' drop arrow 421 on green; colour swatches 339 + i for colour
// command 32814 + i) and commands. Tooltips and "»" menu texts are the strings numbered like the
// commands.
#define IDB_COLOR_SWATCH_FIRST 339
#define IDC_FORMAT_REBAR 355
#define IDC_FONT_NAME_BOX 356
#define IDC_FONT_SIZE_BOX 357
#define IDC_FORMAT_TOOLBAR 358
#define IDB_FORMAT_STRIP 359
#define ID_FORMAT_BAND 360
#define IDB_BOX_ARROW 421
#define IDB_FORMAT_STRIP_RTL 566
#define ID_TEXT_COLOR_AUTO 32814
#define ID_TEXT_COLOR_FIRST 32815
#define ID_TEXT_COLOR_LAST 32829
#define ID_FORMAT_OVERFLOW 32857
#define ID_SEND_COMPOSED 32858
#define ID_FORMAT_BOLD 32859
#define ID_FORMAT_ITALIC 32860
#define ID_FORMAT_UNDERLINE 32861
#define ID_FORMAT_TEXT_COLOR 32862

// The find dialog of a conversation's transcript.
#define IDD_FIND 400
#define IDC_FIND_TEXT 401
#define IDC_FIND_MATCH_CASE 402
#define IDC_FIND_UP 403
#define IDC_FIND_DOWN 404

// Conversation windows: their texts (messages, notices, titles, the side panel's lines), icon, menu,
// pictures (strip 365 has 7 cells of 16 pixels; 422 is the header's panel button, 2 cells; 494-498 and
// 590-593 the header's frame pieces, the second set for a custom frame colour) and commands.
#define IDS_CONV_APPEAR_OFFLINE 2
#define IDS_CONV_TOO_LONG 3
#define IDS_CONV_LAST_MESSAGE 67
#define IDS_CONV_CONTROL_PANEL 83
#define IDS_CONV_SEND_OFFLINE 94
#define IDS_CONV_PANEL_HEADER 103
#define IDS_CONV_TYPING 116
#define IDS_SIDE_STATE_LINE 124
#define IDS_SIDE_OWN_STATE 139
#define IDS_CONV_CANNOT_RECEIVE 140
#define IDS_CONV_NO_USER_ID 142
#define IDS_SIDE_OFFLINE_LINE 153
#define IDS_SIDE_INVITED 810
#define IDS_CONV_JOINED 811
#define IDS_CONV_LEFT 813
#define IDS_CONV_AUTO_REPLY 823
#define IDS_CONV_UNDELIVERABLE 824
#define IDS_CONV_ALREADY_IN 846
#define IDS_CONV_CANT_ADD_SELF 848
#define IDS_CONV_NOT_ONLINE 851
#define IDS_CONV_NOBODY_ELSE 852
#define IDS_CONV_CONTINUE 853
#define IDS_CONV_WENT_OFFLINE 854
#define IDS_CONV_BACK_ONLINE 855
#define IDS_CONV_OTHER_LEFT 858
#define IDS_CONV_GROUP 888
#define IDS_PARTICIPANTS_CAPTION 890
#define IDS_CONV_UNRESOLVED_DROP 899
#define IDS_CONV_OFFLINE_NOT_INVITED 900
#define IDS_CONV_CANNOT_INVITE 901
#define IDM_CONVERSATION 335
#define IDI_CONVERSATION 364
#define IDB_CONVERSATION_STRIP 365
#define IDB_PANEL_BUTTON 422
#define IDB_FRAME_STRETCH 494
#define IDB_FRAME_LEFT 495
#define IDB_FRAME_PANEL_SHOWN 496
#define IDB_FRAME_PANEL_HIDDEN 497
#define IDB_FRAME_PANEL_RIGHT 498
#define IDB_FRAME_LEFT_CUSTOM 590
#define IDB_FRAME_PANEL_SHOWN_CUSTOM 591
#define IDB_FRAME_PANEL_HIDDEN_CUSTOM 592
#define IDB_FRAME_PANEL_RIGHT_CUSTOM 593
#define IDC_SPLITTER_CURSOR 204
#define IDC_PANEL_SPLITTER_CURSOR 205
#define IDC_CONV_HEADER 367
#define IDC_CONV_TRANSCRIPT 337
#define IDC_CONV_SPLITTER 338
#define IDC_CONV_COMPOSE 336
#define IDC_CONV_STATUS_PANEL 397
#define ID_CONV_CLOSE 32781
#define ID_CONV_CLOSE_KEY 32878
#define ID_CONV_ALWAYS_ON_TOP 32850
#define ID_CONV_TIMESTAMPS 32851
#define ID_CONV_TOOLBAR 32852
#define ID_CONV_CONTROL_PANEL 32853
#define ID_CONV_ADD_TO_CONTACTS 32854
#define ID_CONV_INVITE 32855
#define ID_CONV_PARTICIPANT_INFO 32856
#define ID_CONV_SEND_KEY 32874
#define ID_CONV_SEND_KEY2 32880
#define ID_CONV_DISABLED_ITEM 32836

// Saved conversations and file offers of conversation windows: the dialogs' titles and filters, the
// saved file's lines, the messages, the file-synchronisation folder's warning and the commands (the
// second id of a pair is the key's).
#define IDS_SEND_FILE_TITLE 71
#define IDS_SAVE_TITLE 95
#define IDS_TRANSCRIPT_END 97
#define IDS_TRANSCRIPT_USER 98
#define IDS_FILTER_TEXT_FILES 100
#define IDS_FILTER_ALL_FILES 112
#define IDS_FILE_OFFERED 113
#define IDS_OPEN_TITLE 117
#define IDS_SEND_FILE_BUTTON 819
#define IDS_FILE_TOO_LARGE 828
#define IDS_NO_SYNC_FOLDER 904
#define IDS_TRANSCRIPT_NOT_SAVED 940
#define ID_CONV_PRINT 32783
#define ID_CONV_SAVE_AS 32784
#define ID_CONV_OPEN 32830
#define ID_CONV_SAVE 32831
#define ID_CONV_SAVE_TO_SYNC 32832
#define ID_CONV_SEND_FILE 32833
#define ID_CONV_SEND_SYNC_FILE 32834
#define ID_CONV_RECEIVED_FILES 32835
#define ID_CONV_OPEN_KEY 32882
#define ID_CONV_PRINT_KEY 32883
#define ID_CONV_SAVE_KEY 32884

// The offline prompt before a conversation with a contact who is not online.
#define IDD_OFFLINE_PROMPT 540
#define IDC_OFFLINE_TEXT 436
#define IDC_OFFLINE_EMAIL 541
#define IDC_OFFLINE_CONVERSATION 542
#define IDC_OFFLINE_DONT_ASK 427

// The banner of wizard and invitation pages: its left picture (481, or 516 on the invitation dialog), the
// tiled band and the right picture, all 56 pixels high, magenta transparent at the ends.
#define IDB_HEADER_LEFT 481
#define IDB_HEADER_TILE 482
#define IDB_HEADER_RIGHT 483
#define IDB_HEADER_INVITATION 516

// The conversation status panel: its two animations, the tips of its icons (strip 399: 1 encrypted,
// 2 not encrypted, 3 logged, 4 not logged) and the save prompt and hint dialogs.
#define IDR_TYPING_ANIMATION 398
#define IDR_MESSAGE_ANIMATION 447
#define IDS_CONV_NOT_LOGGED 118
#define IDS_CONV_NOT_SECURE 119
#define IDS_CONV_LOGGED 886
#define IDS_CONV_SECURE 887
#define IDS_ARRANGE_HINT 21
#define IDD_SAVE_PROMPT 426
#define IDC_SAVE_PROMPT_TEXT 225
#define IDC_SAVE_PROMPT_DONT_ASK 427
#define IDD_HINT 500
#define IDC_HINT_TEXT 225
#define IDC_HINT_DONT_SHOW 427

// The search results list: column titles (also the columns' ids) and the header's sort arrows.
#define IDS_RESULTS_FIRST_NAME 125
#define IDS_RESULTS_LAST_NAME 126
#define IDS_RESULTS_USER_ID 127
#define IDS_RESULTS_FULL_NAME 148
#define IDS_RESULTS_TITLE 164
#define IDS_RESULTS_DEPARTMENT 165
#define IDS_RESULTS_PRESENCE 173
#define IDB_RESULTS_SORT_UP 484
#define IDB_RESULTS_SORT_DOWN 485

// The conversation window's edit, format, zoom and help commands (the second id of a pair is the key's,
// acting only with the compose box focused), and the message for a help file that does not open.
#define IDS_HELP_MISSING 111
#define ID_CONV_HELP 32785
#define ID_CONV_UNDO 32837
#define ID_CONV_CUT 32838
#define ID_CONV_COPY 32839
#define ID_CONV_PASTE 32840
#define ID_CONV_DELETE 32841
#define ID_CONV_FIND 32842
#define ID_CONV_SELECT_ALL 32843
#define ID_CONV_FONT 32844
#define ID_CONV_ZOOM_FIRST 32845
#define ID_CONV_DELETE_KEY 32872
#define ID_CONV_LINE_BREAK 32875
#define ID_CONV_LINE_BREAK_KEY 32876
#define ID_CONV_SELECT_ALL_KEY 32879
#define ID_CONV_COPY_KEY 32881
#define ID_CONV_PASTE_KEY 32885
#define ID_CONV_CUT_KEY 32886
#define ID_CONV_UNDO_KEY 32887
#define ID_CONV_CLOSE_KEY2 32899
#define ID_CONV_BOLD_KEY 32903
#define ID_CONV_ITALIC_KEY 32904
#define ID_CONV_UNDERLINE_KEY 32905
// The conversation window's context menus (transcript 451, compose box 452), its keys for the context
// menu, the focus cycle and a tab character, and its participant commands.
#define IDM_TRANSCRIPT_CONTEXT 451
#define IDM_COMPOSE_CONTEXT 452
#define ID_CONV_TIMESTAMPS_KEY 32877
#define ID_CONV_CONTEXT_MENU 32889
#define ID_CONV_FOCUS_BACK 32891
#define ID_CONV_INSERT_TAB 32892
#define ID_CONV_FOCUS_NEXT 32893
#define ID_CONV_EMAIL 32863

// The contact information dialog: its controls, texts and the labels of known directory properties.
#define IDD_CONTACT_INFO 297
#define IDC_INFO_NAME 225
#define IDC_INFO_FULL_NAME 311
#define IDC_INFO_NAME_LABEL 325
#define IDC_INFO_USER_ID 216
#define IDC_INFO_FIRST_NAME 228
#define IDC_INFO_LAST_NAME 215
#define IDC_INFO_STATUS 226
#define IDC_INFO_PROPERTIES 220
#define IDS_INFO_FULL_NAME_LABEL 149
#define IDS_INFO_CLOSE 150
#define IDS_PROPERTY_COLUMN 168
#define IDS_VALUE_COLUMN 169
// Titles and departments read as the results list's column titles.
#define IDS_LABEL_TITLE IDS_RESULTS_TITLE
#define IDS_LABEL_DEPARTMENT IDS_RESULTS_DEPARTMENT
#define IDS_LABEL_EMAIL 840
#define IDS_LABEL_LOCATION 841
#define IDS_LABEL_DESCRIPTION 842
#define IDS_LABEL_TELEPHONE 912
#define IDS_LABEL_MAILSTOP 913
#define IDS_LABEL_PERSONAL_TITLE 914

// The move-contact dialog, the root folder's name in folder lists, and the main window's move command.
#define IDD_MOVE_CONTACT 410
#define IDC_MOVE_NAMES 225
#define IDC_MOVE_FOLDERS 411
#define IDS_ROOT_FOLDER 885
#define ID_MOVE_CONTACT 310

// Editing the contact list: the list's errors and questions, the tree's context menu and its commands,
// and the folder selection dialog (list 247, label 220).
#define IDS_LIST_USER_NOT_FOUND 143
#define IDS_DELETE_FOLDERS_WITH_CONTACTS 166
#define IDS_FOLDERS_FULL 171
#define IDS_LIST_FULL 205
#define IDS_LIST_LOCKED 815
#define IDM_CONTACT_CONTEXT 298
#define ID_ADD_TO_CONTACT_LIST 299
#define ID_CONTACT_PROPERTIES 32790
#define ID_DELETE_SELECTION 32793
#define ID_RENAME_SELECTION 32794
#define ID_COMPOSE_EMAIL 32897
#define IDD_FOLDER_SELECT 308
#define IDC_FOLDER_LABEL 220
#define IDC_FOLDER_LIST 247

// The organize dialog (list 223 in place of its placeholder), the name a new folder starts with, and
// the main window's contact list and view commands.
#define IDD_ORGANIZE 405
#define IDC_ORGANIZE_LIST 223
#define IDC_ORGANIZE_NEW_FOLDER 246
#define IDC_ORGANIZE_PROPERTIES 297
#define IDC_ORGANIZE_ADD 384
#define IDC_ORGANIZE_UP 403
#define IDC_ORGANIZE_DOWN 404
#define IDC_ORGANIZE_RENAME 406
#define IDC_ORGANIZE_DELETE 407
#define IDC_ORGANIZE_MOVE 408
#define IDS_NEW_FOLDER 5
#define ID_ORGANIZE_CONTACTS 32789
#define ID_NEW_FOLDER 32792
#define ID_DELETE_KEY 32872
#define ID_RENAME_KEY 32877
#define ID_SELECT_ALL_CONTACTS 32879
#define ID_CONTACT_MENU_KEY 32889
#define ID_TOGGLE_SORT 493

// Caption panes (window class "QPDropDown": caption button 4401 over hosted child 4402, the caption's
// expand picture strip 448 and separator 545) and the conversation's action bar with its commands.
#define IDC_CAPTION_BUTTON 4401
#define IDC_CAPTION_CHILD 4402
#define IDB_CAPTION_TOGGLE 448
#define IDB_CAPTION_SEPARATOR 545
#define IDS_ACTION_INVITE 70
#define IDS_ACTION_EMAIL 1
#define ID_CONV_FEEDBACK 32864
// The invitation dialog: its header (a format with the inviter's name, on picture 516), the time it came,
// the box that accepts every later invitation at once, and its flashing timer.
#define IDD_INVITATION 504
#define IDC_INVITATION_HEADER 432
#define IDC_INVITATION_TIME 503
#define IDC_INVITATION_ALWAYS 427
#define IDT_INVITATION_FLASH 550
// The one caption of the buttons that end a choice or a finished import: the invite page's and the
// archive picker's Finish, the importing dialog's button once its outcome shows.
#define IDS_OK_BUTTON 80
// Contact-list files: the export's and the import's texts, and the importing dialog (folder line 552,
// progress line 553, result 436).
#define IDS_EXPORT_PATH_TOO_LONG 23
#define IDS_CONTACT_FILES_FILTER 174
#define IDS_IMPORT_TITLE 175
#define IDS_EXPORT_TITLE 182
#define IDS_IMPORT_LOAD_FAILED 183
#define IDS_IMPORT_NO_LIST 184
#define IDS_IMPORT_ALL_ADDED 186
#define IDS_IMPORT_SUMMARY 187
#define IDS_REPORT_ADDED 188
#define IDS_REPORT_NOT_ADDED 189
#define IDS_REPORT_DUPLICATE 190
#define IDS_REPORT_NO_SUCH_USER 191
#define IDS_REPORT_REFUSED 192
#define IDS_REPORT_FOLDER 193
#define IDS_REPORT_MAIN_LIST 194
#define IDS_REPORT_DISPLAY_NAME 195
#define IDS_REPORT_TITLE 196
#define IDS_REPORT_DUPLICATES 197
#define IDS_REPORT_FAILED 198
#define IDS_EXPORT_DONE 208
#define IDS_REPORT_LIMIT 209
#define IDS_IMPORT_STOPPED 210
#define IDS_EXPORT_FAILED 211
#define IDS_REPORT_SELF 839
#define IDS_IMPORT_FOLDER 843
#define IDS_IMPORT_MAIN_LIST 844
#define IDS_IMPORT_PROGRESS 845
#define IDS_EXPORT_FILE_NAME 902
#define IDD_IMPORTING 554
#define IDC_IMPORT_FOLDER 552
#define IDC_IMPORT_PROGRESS 553
#define IDC_IMPORT_RESULT 436

// Plug-ins: the list dialog (its list 220 and column headings) and the message for a descriptor that
// does not parse (path, error code, line, reason).
#define IDD_PLUGINS 581
#define IDC_PLUGIN_LIST 220
#define IDS_PLUGIN_NAME_COLUMN 917
#define IDS_PLUGIN_CREATOR_COLUMN 918
#define IDS_PLUGIN_FILE_COLUMN 919
#define IDS_PLUGIN_FILE_ERROR 920
// The find-user wizard: its two pages (306 search, 307 results), their controls, texts, the searching
// animation and the results page's accelerators (502 selects all).
#define IDD_FIND_USER_SEARCH 306
#define IDD_FIND_USER_RESULTS 307
#define IDC_WIZARD_HEADER 436
#define IDC_FIND_BY_NAME 538
#define IDC_FIND_BY_USER_ID 539
#define IDC_FIND_NAME 225
#define IDC_FIND_NAME_LABEL 475
#define IDC_FIND_NAME_HINT 250
#define IDC_FIND_USER_ID 317
#define IDC_FIND_USER_ID_LABEL 325
#define IDC_FIND_ADVANCED 324
#define IDC_FIND_BASIC 375
#define IDC_FIND_FIRST_LABEL 476
#define IDC_FIND_LAST_LABEL 477
#define IDC_FIND_ID_LABEL 478
#define IDC_FIND_TITLE_LABEL 479
#define IDC_FIND_DEPT_LABEL 480
#define IDC_FIND_FIRST 381
#define IDC_FIND_LAST 382
#define IDC_FIND_ID 383
#define IDC_FIND_TITLE 472
#define IDC_FIND_DEPT 474
#define IDC_FIND_FIRST_OP 386
#define IDC_FIND_LAST_OP 387
#define IDC_FIND_ID_OP 388
#define IDC_FIND_TITLE_OP 471
#define IDC_FIND_DEPT_OP 473
#define IDC_RESULTS_LIST 220
#define IDC_RESULTS_PROPERTIES 249
#define IDC_RESULTS_STOP 251
#define IDC_RESULTS_ANIMATION 334
#define IDC_RESULTS_COUNT 389
#define IDC_RESULTS_ADD_TOO 384
#define IDA_RESULTS 501
#define ID_RESULTS_SELECT_ALL 502
#define IDR_SEARCH_ANIMATION 470
#define IDS_RESULTS_COUNT 69
#define IDS_RESULT_PROPERTIES 154
#define IDS_OP_STARTS_WITH 155
#define IDS_OP_CONTAINS 156
#define IDS_OP_EQUALS 157
#define IDS_WILDCARD_NOTE 177
#define IDS_WILDCARD_BASIC_NOTE 178
#define IDS_ADD_CONTACT_FINISH 807
#define IDS_SEARCH_NOT_ALLOWED 818
// The invite sheet: its contact-list page (394, titled 898 in e-mail mode), the Finish captions of that
// page and of the find pages, the participant-limit question and the unknown typed user ID.
#define IDD_INVITE_CONTACTS 394
#define IDC_INVITE_FIND 538
#define IDS_INVITE_FIND_FINISH 82
#define IDS_INVITE_USER_NOT_FOUND 814
#define IDS_INVITE_LIMIT 867
#define IDS_EMAIL_SHEET_TITLE 898
// The main window's panes: the actions pane (caption 83 with tip 84, standard rows 85, 1, 86, 87 and
// the commands they send), the tab strip (the contact list's tab: picture 584, tip 897) and the HTML
// view's start page (HTML resource 105 of the program itself).
#define IDS_ACTIONS_CAPTION 83
#define IDS_ACTIONS_TIP 84
#define IDS_ACTION_START_CONVERSATION 85
#define IDS_ACTION_ADD_CONTACT 86
#define IDS_ACTION_NEW_FOLDER 87
#define IDC_ACTIONS_PANE 396
#define IDC_TAB_STRIP 583
#define IDB_CONTACTS_TAB 584
#define IDR_BROWSER_START_PAGE 105
// Command texts: the messages of their errors, the questions a command from outside asks before it
// changes the contact list, and the commands they post; the sound events' labels of the registration.
#define IDS_COMMAND_BAD_PARAMETER 159
#define IDS_COMMAND_NOT_QPIM 160
#define IDS_COMMAND_UNKNOWN 161
#define IDS_COMMAND_NO_KEYWORD 162
#define IDS_COMMAND_ASK_ADD_CONTACT 1160
#define IDS_COMMAND_ASK_IMPORT 1161

// The main window's menus and commands beyond the session's: the notification-area menu, the view
// options, the tabs, help and plug-ins, and the commands whose windows open elsewhere (the menu texts of
// 32898 and 32901 are the strings numbered like them).
#define IDM_TRAY 302
#define ID_CHECK_VERSION 271
#define ID_NO_EFFECT 486
#define ID_MUTE_SOUNDS 499
#define ID_PLUGINS 582
#define ID_ALWAYS_ON_TOP 32776
#define ID_FILTER_THIRD 32780
#define ID_HELP_TOPICS 32785
#define ID_OPTIONS 32786
#define ID_SHOW_ACTIONS 32871
#define ID_COLLAPSE_ACTIONS 396
#define ID_WINDOWS_COLORS 32888
#define ID_START_CONVERSATION_KEY 32890
#define ID_FOCUS_PREVIOUS_FIELD 32891
#define ID_NEXT_TAB 32892
#define ID_FOCUS_NEXT_FIELD 32893
#define ID_IMPORT_CONTACTS 32894
#define ID_EXPORT_CONTACTS 32895
#define ID_START_CONVERSATION_MENU 32896
#define ID_CHANGE_PASSWORD 32898
#define ID_ARCHIVE_SEARCH 32901
#define ID_PREVIOUS_TAB 32922
// The archive search: its window (440; menu 443, keys 560; list 441, view 442, toolbar pictures of strip
// 359/566), the criteria dialog (429), the searching progress dialog (437), their commands and texts.
#define IDD_ARCHIVE_SEARCH 440
#define IDM_ARCHIVE_SEARCH 443
#define IDA_ARCHIVE_SEARCH 560
#define IDC_ARCHIVE_LIST 441
#define IDC_ARCHIVE_VIEW 442
#define IDD_ARCHIVE_CRITERIA 429
#define IDC_CRITERIA_PARTICIPANTS 430
#define IDC_CRITERIA_REMOVE 431
#define IDC_CRITERIA_START 432
#define IDC_CRITERIA_END 433
#define IDC_CRITERIA_START_LABEL 434
#define IDC_CRITERIA_END_LABEL 435
#define IDC_CRITERIA_KEYWORD 436
#define IDC_CRITERIA_ADD 538
#define IDD_SEARCHING 437
#define IDC_SEARCHING_TEXT 436
#define IDC_SEARCHING_BAR 488
#define ID_ARCHIVE_SAVE_SESSION 32865
#define ID_ARCHIVE_SAVE_LIST 32866
#define ID_ARCHIVE_PRINT_SESSION 32867
#define ID_ARCHIVE_PRINT_LIST 32868
#define ID_ARCHIVE_NEW_SEARCH 32869
#define ID_ARCHIVE_NEXT 32870
#define ID_ARCHIVE_PREVIOUS 32900
#define ID_ARCHIVE_STOP 32902
#define IDS_ARCHIVE_START_COLUMN 131
#define IDS_ARCHIVE_SUMMARY_COLUMN 132
#define IDS_ARCHIVE_FROM_FIELD 110
#define IDS_ARCHIVE_BAD_DATE 129
#define IDS_ARCHIVE_TO_FIELD 130
#define IDS_ARCHIVE_NO_DATE 138
#define IDS_ARCHIVE_SAVE_FILTER 862
#define IDS_ARCHIVE_SAVE_TITLE 863
#define IDS_ARCHIVE_LIST_TITLE 864
#define IDS_ARCHIVE_INVITED 872
#define IDS_ARCHIVE_LEFT 873
#define IDS_ARCHIVE_REJECTED 874
#define IDS_ARCHIVE_JOINED 875
#define IDS_ARCHIVE_UNKNOWN_EVENT 876
#define IDS_ARCHIVE_STATUS_ALL 877
#define IDS_ARCHIVE_STATUS_MORE 878
#define IDS_ARCHIVE_STATUS_NONE 883
#define IDS_ARCHIVE_SUMMARY_FAILED 907
#define IDS_ARCHIVE_VIEW_FULL 909
#define IDS_SEARCHING_COUNT 915
#define IDS_SEARCHING_START 916
// The options sheet (caption 15) and its pages: general 296, messages and font 303, sounds and alerts
// 313, privacy 314 with the privacy add wizard's picker 446 and accelerators 544; the custom status
// dialog 293 with its editor 390; the change-password dialog 548.
#define IDS_OPTIONS_CAPTION 15
#define IDS_NOT_A_NUMBER 17
#define IDS_LANGUAGE_FIRST 24  // 24-56: the names of the language libraries
#define IDS_SOUND_FILES_FILTER 77
#define IDS_PRIVACY_EVERYONE 128
#define IDS_PRIVACY_BLOCKED_HEADER 133
#define IDS_PRIVACY_ALLOWED_HEADER 134
#define IDS_STATUS_TITLE_EMPTY 167
#define IDS_PRIVACY_ALREADY_LISTED 801
#define IDS_PRIVACY_IN_OTHER_LIST 802
#define IDS_AWAY_TOO_LARGE 803
#define IDS_AWAY_TOO_SMALL 804
#define IDS_PRIVACY_SELF 822
#define IDS_PASSWORDS_DIFFER 827
#define IDS_SOUND_FIRST_MESSAGE 837
#define IDS_STATUS_IN_USE 850
#define IDS_SOUND_ONLINE 891
#define IDS_SOUND_OFFLINE 892
#define IDS_SOUND_MESSAGE_IN 893
#define IDS_SOUND_MESSAGE_OUT 894
#define IDS_SOUND_BROWSE_TITLE 895
#define IDS_LANGUAGE_RESTART 903
#define IDD_OPTIONS_GENERAL 296
#define IDC_OPT_LANGUAGE 239
#define IDC_OPT_AWAY_MINUTES 214
#define IDC_OPT_AWAY_SPIN 409
#define IDC_OPT_SET_AWAY 238
#define IDC_OPT_START_WITH_WINDOWS 237
#define IDC_OPT_SHOW_AT_START 561
#define IDC_OPT_ASK_TO_SAVE 543
#define IDC_OPT_EMOTICONS 564
#define IDC_OPT_ALWAYS_ACCEPT 565
#define IDD_OPTIONS_MESSAGES 303
#define IDC_OPT_ENTER_NEW_LINE 236
#define IDC_OPT_SENDER_FONT 240
#define IDC_OPT_OWN_FONT 241
#define IDC_OPT_EMAIL_OFFLINE 248
#define IDC_OPT_CHOOSE_FONT 242
#define IDC_OPT_FONT_PREVIEW 243
#define IDD_OPTIONS_SOUNDS 313
#define IDC_SOUND_EVENTS 220
#define IDC_SOUND_ON 277
#define IDC_SOUND_ALERT 278
#define IDC_SOUND_FILE 279
#define IDC_SOUND_BROWSE 280
#define IDC_SOUND_PLAY 281
#define IDC_SOUND_QUIET 263
#define IDB_SOUND_PLAY 369
#define IDB_SOUND_ON 468
#define IDB_ALERT_ON 469
#define IDD_OPTIONS_PRIVACY 314
#define IDC_PRIVACY_ALLOWED 273
#define IDC_PRIVACY_BLOCKED 274
#define IDC_PRIVACY_ADD 269
#define IDC_PRIVACY_REMOVE 270
#define IDC_PRIVACY_ALLOW 444
#define IDC_PRIVACY_BLOCK 445
#define IDB_PRIVACY_LOCKED 439
#define IDA_PRIVACY 544
#define ID_PRIVACY_REMOVE_KEY 32872
#define IDD_PRIVACY_PICKER 446
#define IDC_PICKER_LIST 223
#define IDC_PICKER_SEARCH 538
#define IDD_CUSTOM_STATUS 293
#define IDC_STATUS_LIST 220
#define IDC_STATUS_NEW 384
#define IDC_STATUS_DELETE 221
#define IDC_STATUS_MODIFY 222
#define IDD_STATUS_EDITOR 390
#define IDC_STATUS_STATE 391
#define IDC_STATUS_REPLY 392
#define IDC_STATUS_TITLE 393
#define IDD_CHANGE_PASSWORD 548
#define IDC_PASSWORD_BANNER 329
#define IDC_PASSWORD_OLD 547
#define IDC_PASSWORD_OLD_LABEL 549
#define IDC_PASSWORD_NEW 318
#define IDC_PASSWORD_NEW_LABEL 326
#define IDC_PASSWORD_CONFIRM 546
#define IDC_PASSWORD_CONFIRM_LABEL 550
// The update check: its notices (newer client available, too old with grace log-ins left, too old with
// none; each also with the server's description), their controls, and the updater's failure.
#define IDD_UPDATE_AVAILABLE 457
#define IDD_UPDATE_AVAILABLE_DESCRIBED 458
#define IDD_UPDATE_GRACE 459
#define IDD_UPDATE_GRACE_DESCRIBED 460
#define IDD_UPDATE_REQUIRED 461
#define IDD_UPDATE_REQUIRED_DESCRIBED 462
#define IDC_UPDATE_TEXT 225
#define IDC_UPDATE_DESCRIPTION 465
#define IDC_UPDATE_HIDDEN 466
#define IDC_UPDATE_GRACE_TEXT 467
#define IDS_UPDATER_FAILED 206
#define IDS_NO_UPDATE 207
