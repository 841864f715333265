// The holders through which the system state, the common-event runners and the map events own
// their interpreters behave as the members they stand for: the running interpreter and the text
// windows' waiters point into them, so an assignment keeps the held interpreter where it is, and
// copies never share one.
#include <gtest/gtest.h>

#include <utility>

#include "runtime/data/InterpreterHolders.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

TEST(InterpreterHoldersTest, TheBoxCopiesItsInterpreterAndAssignsInPlace) {
    InterpreterBox box;
    EXPECT_FALSE(box->IsRunning());
    box->line = 7;
    box->mapEventId = 3;
    Game_Interpreter* held = box.get();

    InterpreterBox copy = box;
    EXPECT_NE(copy.get(), held);
    EXPECT_EQ(copy->line, 7);
    copy->line = 9;
    EXPECT_EQ(box->line, 7);

    box = copy;
    EXPECT_EQ(box.get(), held);
    EXPECT_EQ(box->line, 9);
    box = InterpreterBox();
    EXPECT_EQ(box.get(), held);
    EXPECT_EQ(box->mapEventId, -1);
}

TEST(InterpreterHoldersTest, TheListCopiesItsInterpretersAndMovesThemWhole) {
    InterpreterList list;
    EXPECT_TRUE(list.empty());
    Game_Interpreter& first = list.emplace_back();
    SetupParallelInterpreter(first);
    first.line = 4;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].parallelFlag, 1);

    InterpreterList copy = list;
    EXPECT_NE(&copy.front(), &first);
    EXPECT_EQ(copy.front().line, 4);

    InterpreterList moved = std::move(list);
    EXPECT_EQ(&moved.front(), &first);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(copy.size(), 1u);
}

// The text windows answer a waiting interpreter through the calls the lower floors make; a choice
// for an indent outside the branch table changes no branch.
TEST(InterpreterHoldersTest, TheWindowsAnswersReachTheWaitingInterpreter) {
    Game_Interpreter waiter;
    waiter.waitingForWindow = 1;
    SetInterpreterBranch(waiter, 2, 5);
    SetInterpreterBranch(waiter, -1, 6);
    SetInterpreterBranch(waiter, static_cast<std::int32_t>(waiter.branchStates.size()), 7);
    EndInterpreterWindowWait(waiter);
    EXPECT_EQ(waiter.waitingForWindow, 0);
    for (std::size_t i = 0; i < waiter.branchStates.size(); ++i) {
        EXPECT_EQ(waiter.branchStates[i], i == 2 ? 5 : 0) << i;
    }
}

}  // namespace
