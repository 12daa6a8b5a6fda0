// Fuzzes the client's reading of what an agent sends: the bytes, fed in two pieces at a point the first
// byte chooses, split into replies and event frames until the reader needs more or refuses them, then once
// more as if the connection had ended; every frame found is described as the program would print it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wire/client_proto.h"

namespace {

void Drain(qpwire::FrameReader& reader, bool ended)
{
    for (int frames = 0; frames < 100000; ++frames) {
        qpwire::Frame frame;
        std::string error;
        if (reader.Next(&frame, &error, ended) != qpwire::FrameReader::Status::Frame) return;
        if (frame.kind == qpwire::Frame::Kind::Event) {
            (void)qpwire::DescribeEvent(frame.event);
        } else {
            (void)frame.reply.Result();
            (void)qpwire::Find(frame.reply.fields, "QP_A_SZ_DN");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    qpwire::FrameReader reader;
    reader.Feed(bytes.substr(0, split));
    Drain(reader, false);
    reader.Feed(bytes.substr(split));
    Drain(reader, false);
    Drain(reader, true);
    return 0;
}
