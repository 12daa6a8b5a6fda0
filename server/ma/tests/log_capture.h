// An event log whose lines a test reads back, written through a language module over the agent's message
// table, optionally with some texts replaced (a stand-in translation, to show a line comes from the table).
// One capture at a time in a process: the log's display callback is a plain function.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/agent/tests/agent_test_folder.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/ma/agent_messages.h"

namespace matest {

class LogCapture {
public:
    explicit LogCapture(const std::map<uint16_t, const char*>& replaced = {})
    {
        const char* const* table = AppGetMessageTable();
        table_.assign(table, table + QPMA_MESSAGE_COUNT + 1);
        for (const auto& [number, text] : replaced) table_[number] = text;
        ZdpLangCreate("en", 0, 0, 0, 0, 0, &language_, table_.data());
        Store().clear();
        ZdpLogOpen(&log_, folder_.str().c_str(), 0, "qpma", 10, 30, nullptr, ZDP_LOG_LEVEL_DIAGNOSTIC, 0, language_,
                   MSG_TIME_FORMAT, &Display);
    }
    ~LogCapture()
    {
        ZdpLogClose(&log_);
        ZdpLangDestroy(&language_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    MM_VOID log() const { return log_; }
    MM_VOID language() const { return language_; }
    // Every line written so far, without its time stamp and thread number.
    std::vector<std::string> Lines()
    {
        ZdpLogFlush(log_);
        std::lock_guard guard(Lock());
        return Store();
    }
    // The lines that contain `text`.
    std::vector<std::string> Matching(const std::string& text)
    {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Display(const char* line)
    {
        std::string text = line;
        // "hh:mm:ss TTT " goes; the category and the text stay.
        if (text.size() > 13) text = text.substr(13);
        std::lock_guard guard(Lock());
        Store().push_back(text);
    }

    TempFolder folder_;
    std::vector<const char*> table_;
    MM_VOID language_ = nullptr;
    MM_VOID log_ = nullptr;
};

}  // namespace matest
