// The key table: every key it binds reaches its command, no key is bound twice with the same modifiers,
// and the key list is made of its rows.
#include "player/player_keys.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

TEST(PlayerKeys, EveryBoundKeyReachesItsCommandAndNoneIsBoundTwice)
{
    int nRows = 0;
    const PlayerKeyRow* rows = PlayerKeyRows(&nRows);
    ASSERT_GT(nRows, 0);
    std::set<std::pair<int, int>> bound;
    int nKeys = 0;
    for (int r = 0; r < nRows; ++r)
        for (const PlayerKey& k : rows[r].keys) {
            if (k.nKey == 0)
                break;
            ++nKeys;
            EXPECT_TRUE(bound.insert({k.nKey, k.nModifiers}).second) << "key " << k.nKey << " bound twice";
            const Qt::KeyboardModifiers held =
                k.nModifiers == PlayerKey::kAnyModifiers ? Qt::NoModifier : Qt::KeyboardModifiers(k.nModifiers);
            EXPECT_EQ(PlayerCommandFor(k.nKey, held), k.command) << rows[r].pszKeys;
        }
    EXPECT_GE(nKeys, 35);
    // Modifiers a key is not bound with fall back to its binding with any; Alt and the keypad are not
    // looked at; a key bound with Ctrl only answers with Ctrl.
    struct Case {
        int nKey;
        Qt::KeyboardModifiers mods;
        PlayerCommand command;
    };
    const Case cases[] = {
        {Qt::Key_Left, Qt::NoModifier, PlayerCommand::Back5Seconds},
        {Qt::Key_Left, Qt::ShiftModifier, PlayerCommand::Back1Second},
        {Qt::Key_Right, Qt::ShiftModifier | Qt::KeypadModifier, PlayerCommand::Forward1Second},
        {Qt::Key_Right, Qt::ControlModifier, PlayerCommand::Forward5Seconds},
        {Qt::Key_F, Qt::NoModifier, PlayerCommand::FullScreen},
        {Qt::Key_F, Qt::ControlModifier, PlayerCommand::Find},
        {Qt::Key_N, Qt::ShiftModifier, PlayerCommand::PreviousEvent},
        {Qt::Key_N, Qt::AltModifier, PlayerCommand::NextEvent},
        {Qt::Key_B, Qt::ShiftModifier, PlayerCommand::Bookmarks},
        {Qt::Key_O, Qt::NoModifier, PlayerCommand::None},
        {Qt::Key_O, Qt::ControlModifier, PlayerCommand::Open},
        {Qt::Key_Question, Qt::ShiftModifier, PlayerCommand::KeyList},
        {Qt::Key_Enter, Qt::KeypadModifier, PlayerCommand::Swallow},
        {Qt::Key_X, Qt::NoModifier, PlayerCommand::MaskEdit},
        {Qt::Key_X, Qt::ShiftModifier, PlayerCommand::Masks},
        {Qt::Key_Z, Qt::NoModifier, PlayerCommand::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlayerCommandFor(c.nKey, c.mods), c.command) << c.nKey << " with " << c.mods;
}

TEST(PlayerKeys, TheListIsTheTablesNamedRows)
{
    int nRows = 0;
    const PlayerKeyRow* rows = PlayerKeyRows(&nRows);
    const QStringList lines = PlayerKeyList().split(QLatin1Char('\n'));
    int nListed = 0;
    for (int r = 0; r < nRows; ++r) {
        if (!rows[r].pszKeys)
            continue;
        ASSERT_LT(nListed, lines.size());
        EXPECT_EQ(lines[nListed].toStdString(), std::string(rows[r].pszKeys) + "\t" + rows[r].pszWhat);
        ++nListed;
    }
    EXPECT_EQ(nListed, lines.size());
    EXPECT_TRUE(lines.contains(QStringLiteral("J\tplay backward; again: twice as fast")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Shift+drag\tdraw a region on the picture for the search")));
}

}  // namespace
