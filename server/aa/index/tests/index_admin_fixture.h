// The index manager of a test archive, with the events it reported and helpers to queue and count.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/index/index_manager.h"
#include "server/aa/index/tests/index_test_archive.h"

namespace idxtest {

// Gives index tests a running KSAdmin over an archive of their own. SetUp starts it and installs
// an event sink and the test parser; Add queues a stored conversation and Count searches one month
// for a query. The sink appends each event to events_, from which EventNumbers takes the bare
// numbers in order of arrival.
struct Seen {
    uint32_t kind;
    uint32_t event;
    std::string text;
};

class IndexManagerTest : public ::testing::Test {
  protected:
    // A test may call this again to restart on the same folders, once it has released admin_ and
    // set it to null.
    void SetUp() override
    {
        ASSERT_EQ(KSStartIndexManager(archive_.IndexFolder().c_str(), archive_.StoreFolder().c_str(),
                                      idxtest::TablePath().c_str(), archive_.store(), &admin_),
                  0);
        admin_->SetEventSink([this](uint32_t kind, const KSEvent& e) {
            // The text is copied because the entry outlives the event; a null text becomes an
            // empty string.
            events_.push_back({kind, e.event, e.text != nullptr ? e.text : ""});
        });
        admin_->SetConversationParser(idxtest::TestParser());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and admin_ may then still be null.
        if (admin_ != nullptr) admin_->Release();
    }
    IndexLayerStatus Add(const Stored& s)
    {
        return admin_->AddItem(s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                               reinterpret_cast<const uint8_t*>(s.summary.data()),
                               static_cast<uint16_t>(s.summary.size()));
    }
    // GetIndex hands out a reference, which is released here before returning. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value; a failed GetIndex
    // marks the test failed and yields 0.
    uint32_t Count(int32_t month, const std::string& query)
    {
        KSIndex* index = nullptr;
        EXPECT_EQ(admin_->Manager()->GetIndex(month, &index), 0);
        if (index == nullptr) return 0;
        uint32_t n = 0;
        EXPECT_EQ(index->CountHits(Query(query).data(), &n), 0);
        index->Release();
        return n;
    }
    std::vector<uint32_t> EventNumbers() const
    {
        std::vector<uint32_t> out;
        for (const Seen& s : events_)
            out.push_back(s.event);
        return out;
    }

    TestArchive archive_;
    KSAdmin* admin_ = nullptr;
    std::vector<Seen> events_;
};

}  // namespace idxtest
