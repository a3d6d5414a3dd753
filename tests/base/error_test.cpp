// What callers ask of an error (a cancel, a system code) survives wrapping,
// while the texts people see stay as they were written.
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vesnor {
namespace {

// A text as a JSON string.
std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TEST(Error, ACancelIsAKindOfTheErrorNotAWordOfItsText) {
    struct Case {
        const char* what;
        base::Error error;
        bool cancelled;
    };
    const base::Error cancel = base::Error::cancelled("Операция отменена");
    const std::vector<Case> cases = {
        {"a cancel", cancel, true},
        {"a cancel retold in a new text", base::Error::wrap("Ошибка потока хеширования: Операция отменена", cancel), true},
        {"a cancel under two wraps", base::Error::wrap("сборка файла: x", base::Error::wrap("x", cancel)), true},
        {"a cancel as the shown cause", cancel.context("error sending request"), true},
        {"the cancel text alone", base::Error("Операция отменена"), false},
        {"a folder named with the word", base::Error("Ошибка замены файла /games/Загрузка отменена/a.dll -> b: x"), false},
        {"a plain error wrapped", base::Error::wrap("сборка файла: x", base::Error("x")), false},
        {"no error at all", base::Error(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.is_cancelled(), c.cancelled) << c.what;
}

TEST(Error, TheSystemCodeIsTheNearestOneDownTheChain) {
    const base::Error missing = base::Error::from_errno(ENOENT);
    EXPECT_EQ(missing.os_code(), ENOENT);
    EXPECT_EQ(base::Error::wrap("Не удалось создать a: " + missing.message(), missing).os_code(), ENOENT);
    EXPECT_EQ(base::Error::wrap("outer", base::Error::wrap("inner", missing)).os_code(), ENOENT);
    EXPECT_EQ(missing.context("open a").os_code(), ENOENT);
    EXPECT_EQ(base::Error::wrap("x", base::Error::from_errno(EACCES)).flattened().os_code(), EACCES);
    EXPECT_EQ(base::Error("no system behind it").os_code(), 0);
    EXPECT_EQ(base::Error::wrap("x", base::Error("y")).os_code(), 0);
}

TEST(Error, AWrapShowsItsOwnTextWhileAContextShowsTheCauseToo) {
    const base::Error inner = base::Error("error sending request for url (x)", base::Error("tcp connect error: connection refused"));
    ASSERT_EQ(inner.chain(), "error sending request for url (x) → tcp connect error: connection refused");

    const base::Error wrapped = base::Error::wrap("Ошибка загрузки манифеста: " + inner.chain(), inner);
    EXPECT_EQ(wrapped.message(), "Ошибка загрузки манифеста: " + inner.chain());
    EXPECT_EQ(wrapped.chain(), wrapped.message());  // told once, not twice
    EXPECT_FALSE(wrapped.shows_cause());
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), inner.message());

    const base::Error flat = inner.flattened();
    EXPECT_EQ(flat.message(), inner.chain());
    EXPECT_EQ(flat.chain(), inner.chain());

    const base::Error outer = wrapped.context("Проверка обновления");
    EXPECT_TRUE(outer.shows_cause());
    EXPECT_EQ(outer.chain(), "Проверка обновления → " + wrapped.message());
}

// The window gets an error as the catalog knows it (key and values, marked);
// what the log and every caller that reads the text see stays the message.
TEST(Error, ANoticeTellsTheKnownMessagesWhileTheChainStaysAsWritten) {
    const base::Error os = base::Error("Read-only file system (os error 30)");
    const base::Error made = base::Error::wrap("Не удалось создать папку /g: " + os.message(), os)
                           .known_as("folderCreateFailed", {{"folder", "/g"}, {"error", os.notice()}});
    const std::string made_notice = R"j(__qxi18n:folderCreateFailed{"error":"Read-only file system (os error 30)","folder":"/g"})j";
    struct Case {
        const char* what;
        base::Error error;
        std::string chain;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"no message known", base::Error("x").context("outer"), "outer → x", "outer → x"},
        {"a known message", made, "Не удалось создать папку /g: Read-only file system (os error 30)", made_notice},
        {"a known message without values", base::Error("Закройте игру").known_as("modsCloseGameInstall", {}),
         "Закройте игру", "__qxi18n:modsCloseGameInstall"},
        {"a known cause under an unknown context", made.context("шаг"),
         "шаг → Не удалось создать папку /g: Read-only file system (os error 30)",
         R"(__qxi18n:errorChain{"cause":)" + json_quoted(made_notice) + R"(,"error":"шаг"})"},
        {"flattened keeps it", made.context("шаг").flattened(),
         "шаг → Не удалось создать папку /g: Read-only file system (os error 30)",
         R"(__qxi18n:errorChain{"cause":)" + json_quoted(made_notice) + R"(,"error":"шаг"})"},
        {"a wrap that retells a known cause is what it says", base::Error::wrap("outer: x", made), "outer: x", "outer: x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.chain(), c.chain) << c.what;
        EXPECT_EQ(c.error.notice(), c.notice) << c.what;
    }
}

TEST(Error, AResultCarriesTheKindOfItsError) {
    base::Result<int> failed = base::Error::wrap("поток загрузки мода: task was cancelled", base::Error::cancelled("task was cancelled"));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is_cancelled());
    base::Status copied = failed.error();
    EXPECT_TRUE(copied.error().is_cancelled());
    EXPECT_EQ(copied.error().message(), "поток загрузки мода: task was cancelled");
}

}  // namespace
}  // namespace vesnor
