// A stand-in for the agent in the crash test: archives conversation records into a queue folder and runs
// the transfer sender until it is killed. Usage: ma_sender_probe FOLDER PORT COUNT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/ma/conversation_handoff.h"
#include "server/ma/mtp_sender.h"
#include "server/ma/tests/conversation_test_records.h"

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    ZdpQueue* queue = nullptr;
    if (MTPQueueStart(folder, nullptr, &queue) != 0) return 1;
    ConversationArchive archive(queue, folder, nullptr);
    MtpSenderRecord record;
    record.settings.connect = {"127.0.0.1", static_cast<uint16_t>(std::atoi(argv[2])), 1, 1};
    record.settings.roundMilliseconds = 20;
    record.settings.reconnectRounds = 5;
    record.queue = queue;
    if (MTPSenderStart(&record) != 0) return 1;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
        convtest::FieldArray conversation = convtest::Record(
            convtest::kId, 0x5F5E1000, {{"cn=a,o=x"}},
            {{.dn = "cn=a,o=x", .body = "probe record " + std::to_string(i), .messageType = 1}});
        if (archive.Archive(conversation.get()) != 0) return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) pause();  // until killed
}
