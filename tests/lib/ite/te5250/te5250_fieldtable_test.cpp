// The format table: placement, refusals, growth, resequencing order and
// cyclic neighbours.
#include <gtest/gtest.h>

#include <vector>

#include "lib/ite/te5250/te5250_fixture.h"

namespace {

// Each test gets a fresh session and an empty table over it. The table takes its size as rows then
// columns (24, 80), while CSize holds width then height (80, 24), so the two pairs look swapped
// but describe the same screen.
class Te5250FieldTable : public ::testing::Test {
protected:
    Te5250FieldTable() : table(&h.session(), 24, 80) { h.session().m_CurSize = CSize{80, 24}; h.session().Init(); }

    // A field whose first data position is pos, as after SBA to pos - 1.
    uint32_t AddAt(int pos, int length, uint16_t ffw = 0x4000, int sequence = FIELD_NO_SEQUENCE) {
        // The last order and the cursor together decide the start: with 0x11 as the last order,
        // the field's data begins one position after the cursor, the cursor cell being left to the
        // leading attribute. AddAt(10, 5) therefore sets the cursor to 9 and covers 10 to 14.
        h.session().m_lastOrder = 0x11;
        h.session().m_cursor = pos - 1;
        return table.AddField(true, ffw, length, sequence, 0, 0, 0);
    }
    // Walks the table in iteration order and returns the indexes visited. It stops only when
    // NextField returns null, so a chain that never ended would hang the test instead of failing
    // it.
    std::vector<int> Order() {
        std::vector<int> v;
        table.StartIteration();
        while (FieldRecord *f = table.NextField(false, false)) v.push_back(table.IndexOf(f));
        return v;
    }

    // Must stay declared before table, whose constructor takes the address of this harness's
    // session; the reverse order of destruction then also lets the table go first.
    Te5250Harness h;
    CFieldTable table;
};

TEST_F(Te5250FieldTable, FieldBeforeALaterFieldIsRefusedAndSameStartRedefines) {
    ASSERT_EQ(AddAt(10, 5), FIELD_PLACED);
    ASSERT_EQ(AddAt(30, 5), FIELD_PLACED);
    EXPECT_EQ(AddAt(20, 5), 0x10050126u);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(AddAt(10, 9, 0x4800), FIELD_NO_END_ATTR);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.At(0)->ffw, 0x4800);
    // The second definition replaced the format word but not the length, which stays 5 although 9
    // was passed. The 0x0800 bit in the new word is what makes the field count as modified.
    EXPECT_EQ(table.At(0)->length, 5);
    EXPECT_EQ(table.ModifiedCount(), 1);
}

// Positions count from 0, so 80 x 24 cells end at 1919. Length 10 from 1910 fills 1910 to 1919 and
// leaves no cell for an ending attribute; from 1915 it would need 1924 and is refused.
TEST_F(Te5250FieldTable, PlacementAnswers) {
    struct Case {
        const char *name;
        int pos, length;
        uint16_t ffw;
        uint32_t answer;
    } cases[] = {
        {"length 0", 100, 0, 0x4000, 0x10050125},
        {"signed numeric of length 1", 100, 1, 0x4700, 0x10050125},
        {"signed numeric of length 2", 100, 2, 0x4700, FIELD_PLACED},
        {"ends on the last position", 1910, 10, 0x4000, FIELD_NO_END_ATTR},
        {"runs past the screen", 1915, 10, 0x4000, 0x10050128},
        {"data start beyond the screen", 1920, 1, 0x4000, 0x10050128},
        {"at the origin", 0, 5, 0x4000, FIELD_AT_ORIGIN},
    };
    for (const Case &c : cases) {
        Te5250Harness hh;
        hh.session().m_CurSize = CSize{80, 24};
        hh.session().Init();
        CFieldTable t(&hh.session(), 24, 80);
        hh.session().m_lastOrder = 0x11;
        hh.session().m_cursor = c.pos - 1;
        EXPECT_EQ(t.AddField(true, c.ffw, c.length, FIELD_NO_SEQUENCE, 0, 0, 0), c.answer) << c.name;
        // Relies on the numeric order of the answers: anything above FIELD_NO_END_ATTR must have
        // left the table empty, anything else must have entered the field.
        EXPECT_EQ(t.Count(), c.answer > FIELD_NO_END_ATTR ? 0 : 1) << c.name;
    }
}

TEST_F(Te5250FieldTable, OutputOnlyFieldsAreNotEntered) {
    h.session().m_lastOrder = 0x11;
    h.session().m_cursor = 99;
    EXPECT_EQ(table.AddField(false, 0, 5, FIELD_NO_SEQUENCE, 0, 0, 0), FIELD_PLACED);
    h.session().m_cursor = 1909;
    EXPECT_EQ(table.AddField(false, 0, 10, FIELD_NO_SEQUENCE, 0, 0, 0), FIELD_NO_END_ATTR);
    EXPECT_EQ(table.Count(), 0);
}

TEST_F(Te5250FieldTable, WithoutSbaTheFieldStartsTwoAfterTheLastOne) {
    h.session().m_lastOrder = 0;
    EXPECT_EQ(table.AddField(true, 0x4000, 4, FIELD_NO_SEQUENCE, 0, 0, 0), FIELD_PLACED);
    EXPECT_EQ(table.At(0)->start, 1);
    EXPECT_EQ(h.session().m_cursor, 0);
    EXPECT_EQ(table.AddField(true, 0x4000, 4, FIELD_NO_SEQUENCE, 0, 0, 0), FIELD_PLACED);
    // The first field covers 1 to 4, position 5 is left for an attribute, and data resumes at 6.
    // The cursor is moved to that attribute cell, one before the start.
    EXPECT_EQ(table.At(1)->start, 6);
    EXPECT_EQ(h.session().m_cursor, 5);
}

TEST_F(Te5250FieldTable, GrowthKeepsEveryMemberAndTheLimitIs256) {
    for (int i = 0; i < 32; ++i) {
        h.session().m_lastOrder = 0x11;
        // A step of 7 fits five data cells plus an attribute on either side, so neighbours never
        // touch.
        h.session().m_cursor = i * 7 - 1 + 1;
        ASSERT_EQ(table.AddField(true, 0x4000, 5, FIELD_NO_SEQUENCE, i % 2, i % 3 == 0, i % 5 == 0), FIELD_PLACED);
    }
    EXPECT_EQ(table.Capacity(), 32);
    ASSERT_EQ(AddAt(32 * 7 + 1, 5), FIELD_PLACED);
    EXPECT_EQ(table.Capacity(), 64);
    // The three moduli give the fields differing mixes of values, so a member lost or swapped
    // while the table grows from 32 to 64 shows up.
    for (int i = 0; i < 32; ++i) {
        const FieldRecord &f = *table.At(i);
        EXPECT_EQ(f.transparency, i % 2) << i;
        EXPECT_EQ(f.edgeTrigger, i % 3 == 0) << i;
        EXPECT_EQ(f.selector, i % 5 == 0) << i;
        EXPECT_EQ(f.nextIndex, i + 1) << i;
    }
    for (int i = 33; i < 256; ++i) ASSERT_EQ(AddAt(i * 7 + 1, 5), FIELD_PLACED) << i;
    // The refused field would start at 1793 and still fit on the screen, so the refusal comes from
    // the count and not from lack of room.
    EXPECT_EQ(AddAt(256 * 7 + 1, 5), 0x10050129u);
    EXPECT_EQ(table.Count(), 256);
}

TEST_F(Te5250FieldTable, ResequencingChainGivesTheTableOrder) {
    // Sequence numbers count from 1 and indexes from 0. Start 2 enters at index 1, whose sequence
    // 1 leads to index 0, whose sequence 3 leads to index 2.
    table.m_resequenceStart = 2;
    ASSERT_EQ(AddAt(10, 5, 0x4000, 3), FIELD_PLACED);    // index 0, sequence 3
    ASSERT_EQ(AddAt(20, 5, 0x4000, 1), FIELD_PLACED);    // index 1, sequence 1
    ASSERT_EQ(AddAt(30, 5), FIELD_PLACED);               // index 2, none
    EXPECT_EQ(Order(), (std::vector<int>{1, 0, 2}));
}

TEST_F(Te5250FieldTable, ResequencingCycleEndsTheIteration) {
    table.m_resequenceStart = 1;
    ASSERT_EQ(AddAt(10, 5, 0x4000, 2), FIELD_PLACED);   // 0 -> 1
    ASSERT_EQ(AddAt(20, 5, 0x4000, 1), FIELD_PLACED);   // 1 -> 0: a cycle
    EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
    table.At(1)->nextIndex = -1;   // sequence number 0
    EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
    table.At(0)->nextIndex = 0;    // a field pointing at itself
    EXPECT_EQ(Order(), (std::vector<int>{0}));
}

TEST_F(Te5250FieldTable, NextModifiedResetsWhenAsked) {
    ASSERT_EQ(AddAt(10, 5, 0x4800), FIELD_PLACED);
    ASSERT_EQ(AddAt(20, 5, 0x6800), FIELD_PLACED);   // bypass, MDT
    ASSERT_EQ(AddAt(30, 5, 0x4000), FIELD_PLACED);
    table.StartIteration();
    FieldRecord *f = table.NextModified(true, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(table.IndexOf(f), 0);
    // Index 1 is modified but bypassed, and index 2 is unmodified, so nothing is left to return.
    // The skipped field keeps its modified bit, which is why the count ends at 1.
    EXPECT_EQ(table.NextModified(true, true), nullptr);
    EXPECT_FALSE(table.At(0)->IsModified());
    EXPECT_TRUE(table.At(1)->IsModified());
    EXPECT_EQ(table.ModifiedCount(), 1);
}

TEST_F(Te5250FieldTable, CyclicNeighbours) {
    ASSERT_EQ(AddAt(10, 5), FIELD_PLACED);
    ASSERT_EQ(AddAt(20, 5, 0x6000), FIELD_PLACED);   // bypass
    ASSERT_EQ(AddAt(30, 5), FIELD_PLACED);
    // With the last argument true, bypass fields are passed over: from 11 the next is index 2,
    // with false it is index 1. From 31, inside the last field, the search wraps to index 0.
    EXPECT_EQ(table.IndexOf(table.NextInputField(31, false, true)), 0);
    EXPECT_EQ(table.IndexOf(table.NextInputField(11, false, true)), 2);
    EXPECT_EQ(table.IndexOf(table.NextInputField(11, false, false)), 1);
    EXPECT_EQ(table.IndexOf(table.NextInputField(5, false, true)), 0);
    EXPECT_EQ(table.IndexOf(table.PrevInputField(11, true)), 2);
    EXPECT_EQ(table.IndexOf(table.PrevInputField(31, true)), 0);
    EXPECT_EQ(table.IndexOf(table.PrevInputField(100, false)), 2);
    // A position ahead of the first field gives index 0 backwards as well, whereas 11, inside that
    // field, wraps to index 2.
    EXPECT_EQ(table.IndexOf(table.PrevInputField(2, true)), 0);
}

TEST_F(Te5250FieldTable, OnlyBypassFieldsGiveNoNeighbour) {
    ASSERT_EQ(AddAt(10, 5, 0x6000), FIELD_PLACED);
    EXPECT_EQ(table.NextInputField(11, false, true), nullptr);
    EXPECT_EQ(table.PrevInputField(11, true), nullptr);
    // Once bypass fields are accepted, the search may come back to the very field it started in.
    EXPECT_NE(table.NextInputField(11, false, false), nullptr);
}

TEST_F(Te5250FieldTable, ErrorLineRecordFollowsItsRow) {
    EXPECT_EQ(table.m_errorRow, 24);
    EXPECT_EQ(table.m_errorLine.start, 80 * 23 + 1);
    EXPECT_EQ(table.m_errorLine.length, 79);
    table.SetErrorLine(5, 80);
    // Row 5 begins at 80 * 4 = 320, and the data starts one cell later. The record is kept apart
    // from the table's fields, so FindField does not see it.
    EXPECT_EQ(table.m_errorLine.start, 321);
    EXPECT_EQ(table.m_errorLine.row, 5);
    EXPECT_EQ(table.FindField(321), nullptr);
}

}  // namespace
