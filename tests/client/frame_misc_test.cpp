// The clean-up of old temporary files, and the small text helpers of the command-line operations.
#include "client/app/frame_misc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "client/app/cmd_config.h"
#include "client/app/cmd_create.h"
#include "client/app/cmd_extract.h"
#include "client/app/cmd_transactions.h"
#include "client/app/frame_services.h"
#include "client/app/held_work_files.h"
#include "client/app/html_charset.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/message_texts.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/utf16.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Writes one byte and then sets the file's access and modification times back by ageSeconds, so a
// kept file has size 1 in the checks. A failed ASSERT here only leaves this helper; the calling
// test is marked failed but runs on.
void touch(const std::string& path, int64_t ageSeconds) {
    // The unnamed stream is destroyed at the end of this statement, so the byte is written and the
    // file closed before the times are set. A stream still open would flush later and make the
    // file young again.
    std::ofstream(path) << "x";
    const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0},
                               {std::time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each limit is tested from both sides: containers stay at 29 minutes and go at 31, pages stay at
// 23 hours and go at 25. OLD.KVC is as old as old.kvc but stays, because the extension is matched
// with its case.
TEST(CleanupTempFiles, OnlyOldPagesAndContainersGo) {
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("home"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("tmp"), 0700), 0);
    // Both variables must point into the test's folder before getTempFolder() or the clean-up
    // runs; otherwise the sweep would work on the real folders of whoever runs the tests.
    kvtest::ScopedEnv home("HOME", dir.file("home"));
    kvtest::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    const std::string temp = getTempFolder();
    // rfind with position 0 can match only at the start, so this is a "begins with" test. It stops
    // the test before files are made or swept outside the test's folder.
    ASSERT_EQ(temp.rfind(dir.file("tmp"), 0), 0u) << temp;
    // The temporary folder's path already ends in a slash, as names are appended to it directly;
    // here the slash has to be added.
    const std::string homeFolder = dir.file("home") + "/";
    touch(temp + "young.kvc", 29 * 60);
    touch(temp + "old.kvc", 31 * 60);
    touch(temp + "OLD.KVC", 31 * 60);
    touch(temp + "kessvoHeaderFile_1.htm", 23 * 3600);
    touch(temp + "kessvoHeaderFile_2.htm", 25 * 3600);
    touch(temp + "kessvoBodyFile_1.htm", 23 * 3600);
    touch(temp + "kessvoBodyFile_2.htm", 25 * 3600);
    touch(temp + "other.htm", 25 * 3600);
    ASSERT_EQ(rt::createFolder(temp + "folder.kvc", 0700), 0);
    // Pages are also swept directly in the home folder, by the same kind of age limit: 25 hours
    // goes, one minute stays.
    touch(homeFolder + "kessvoHeaderFile_3.htm", 25 * 3600);
    touch(homeFolder + "kessvoHeaderFile_4.htm", 60);
    CleanupTempFiles();
    for (const char* kept :
         {"young.kvc", "OLD.KVC", "kessvoHeaderFile_1.htm", "kessvoBodyFile_1.htm", "other.htm"})
        EXPECT_EQ(rt::fileSize(temp + kept), 1) << kept;
    // The results of fileSize tell the outcomes apart: 1 is a file still holding its byte, -1 a
    // name that is gone, and -2 a folder, which must survive although its name ends in .kvc.
    EXPECT_EQ(rt::fileSize(temp + "folder.kvc"), -2);
    EXPECT_EQ(rt::fileSize(temp + "old.kvc"), -1);
    EXPECT_EQ(rt::fileSize(temp + "kessvoHeaderFile_2.htm"), -1);
    EXPECT_EQ(rt::fileSize(temp + "kessvoBodyFile_2.htm"), -1);
    EXPECT_EQ(rt::fileSize(homeFolder + "kessvoHeaderFile_3.htm"), -1);
    EXPECT_EQ(rt::fileSize(homeFolder + "kessvoHeaderFile_4.htm"), 1);
}

// The sweeps at a start only look into the private temporary folder: when it is not there they
// make none, and a link standing at its name is not looked through.
TEST(CleanupTempFiles, TheStartSweepsMakeNoTemporaryFolder) {
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("home"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("tmp"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("elsewhere"), 0700), 0);
    kvtest::ScopedEnv home("HOME", dir.file("home"));
    kvtest::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    // The path is built by hand because getTempFolder() would make the folder, and the first pass
    // needs it absent.
    const std::string usual = dir.file("tmp/kessvo-" + std::to_string(::geteuid()));
    // Bait behind the link: in the real temporary folder a container of 31 minutes would be
    // removed, so its survival shows that the sweep did not follow the link.
    touch(dir.file("elsewhere/old.kvc"), 31 * 60);
    ASSERT_EQ(rt::createFolder(dir.file("elsewhere/kessvoEnc-999999999-Ab12Cd"), 0700), 0);
    // The pass without a link must come first, since the link made in the second pass stays. Both
    // passes share the bait, so the second also relies on the first having left it alone.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link at the name" : "nothing at the name");
        if (linked) {
            ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), usual.c_str()), 0);
        }
        EXPECT_EQ(removeEndedWorkFolders(), 0);
        CleanupTempFiles();
        // Without a link the folder must still be empty, so nothing was created. With one, the
        // link must be the single entry, neither removed nor replaced by a real folder.
        EXPECT_EQ(
            kvtest::treeOf(dir.file("tmp")),
            linked ? std::vector<std::string>{rt::baseNameOf(usual)} : std::vector<std::string>{});
        EXPECT_EQ(kvtest::treeOf(dir.file("elsewhere")),
                  (std::vector<std::string>{"kessvoEnc-999999999-Ab12Cd", "old.kvc"}));
    }
}

// Created containers go by one rule: once unheld, and under the library's name once named longer
// ago than the grace, whatever the age of their content (a long upload between writing and naming
// makes it hours). Every removal of the start's sweep is logged.
TEST(CleanupTempFiles, CreatedContainersGoByOneRuleAndEachRemovalIsLogged) {
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("home"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("tmp"), 0700), 0);
    kvtest::ScopedEnv home("HOME", dir.file("home"));
    kvtest::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    // Set before the first sweep, because the log is read once at the end and must hold the
    // removals of all three sweeps.
    kv::SetLogFilePath(dir.file("log.txt"));
    kv::SetLogLevel(kv::kLogVerb);
    const std::string temp = getTempFolder();
    // Left by a compose window that SIGKILL ended a minute ago.
    touch(temp + "kessvo_17_18.kvc", 60);
    // Written five hours ago, named by the library just now after a long upload, not held yet.
    const std::string uploaded = std::string(kCreatedContainerTempPrefix) + "7-1-abcXYZ.kvc";
    // Only the access and modification times become five hours old. The status change time, which
    // utimensat cannot set back, remains that of this call, so the file has old content under a
    // new name.
    touch(temp + uploaded, 5 * 3600);
    // Still on its way, for hours: the save chooser of a running compose window stands open.
    touch(temp + "kessvo_19.kvc", 5 * 3600);
    // At five hours this is far beyond the age at which old.kvc goes, and the name lacks the
    // library's prefix, so the hold taken below is all that keeps it.
    touch(temp + "Отчёт old.kvc", 5 * 3600);
    touch(temp + "old.kvc", 31 * 60);
    // The holds must be in place before the sweep. They belong to the same process that sweeps, so
    // the sweep has to respect its own process's holds as well as those of others.
    ASSERT_TRUE(holdWorkFile(temp + "kessvo_19.kvc"));
    ASSERT_TRUE(holdWorkFile(temp + "Отчёт old.kvc"));
    CleanupTempFiles();
    for (const std::string kept :
         {uploaded, std::string("kessvo_19.kvc"), std::string("Отчёт old.kvc")})
        EXPECT_EQ(rt::fileSize(temp + kept), 1) << kept;
    // Gone after just 60 seconds: an unheld file of this name gets neither the library name's
    // grace nor the half hour that keeps young.kvc in the first test.
    EXPECT_EQ(rt::fileSize(temp + "kessvo_17_18.kvc"), -1);
    EXPECT_EQ(rt::fileSize(temp + "old.kvc"), -1);

    // The sweep takes its time as an argument, so the grace can run out without waiting. The extra
    // 60 seconds put the uploaded file's name clearly past it.
    const int64_t later = std::time(nullptr) + kNamingGraceSeconds + 60;
    CleanupTempFilesAt(later);
    EXPECT_EQ(rt::fileSize(temp + uploaded), -1);
    // A hold outweighs age: the same later time that removes the uploaded file leaves both held
    // ones.
    EXPECT_EQ(rt::fileSize(temp + "kessvo_19.kvc"), 1);
    EXPECT_EQ(rt::fileSize(temp + "Отчёт old.kvc"), 1);
    // Releasing ends the hold and nothing else. The next sweep uses the same time as the last one,
    // so the release alone decides that the files now go.
    releaseWorkFile(temp + "kessvo_19.kvc");
    releaseWorkFile(temp + "Отчёт old.kvc");
    CleanupTempFilesAt(later);
    EXPECT_EQ(rt::fileSize(temp + "kessvo_19.kvc"), -1);
    EXPECT_EQ(rt::fileSize(temp + "Отчёт old.kvc"), -1);
    // Logging is switched off before the log is read, and so that later tests do not write into
    // this test's folder.
    kv::SetLogLevel(kv::kLogNone);
    const std::string log = kvtest::readFile(dir.file("log.txt"));
    // Two of these names went in the first sweep, one in the second and two in the third. The
    // closing bracket in the search ties the match to the end of the path, so a longer name cannot
    // pass for it.
    for (const std::string removed :
         {std::string("kessvo_17_18.kvc"), uploaded, std::string("kessvo_19.kvc"),
          std::string("Отчёт old.kvc"), std::string("old.kvc")})
        EXPECT_NE(log.find(temp + removed + "]"), std::string::npos) << removed << "\n" << log;
}

TEST(CreateNames, PlaceholdersOnlyInTheFileName) {
    // The two functions work in turn: this one turns either placeholder into the marker TID, and
    // createFinalName later puts the ids in its place. So msg_#id.kvc becomes msg_TID.kvc and then
    // msg_1001_1002.kvc.
    EXPECT_EQ(createTargetWithMarker("/tmp/msg_#id.kvc"), "/tmp/msg_TID.kvc");
    EXPECT_EQ(createTargetWithMarker("/tmp/out_TNR.kvc"), "/tmp/out_TID.kvc");
    // Nothing changes here: the placeholders in the folder part are not touched, and #ID in
    // capitals is not a placeholder.
    EXPECT_EQ(createTargetWithMarker("/tmp/#id_TNR/m_#ID.kvc"), "/tmp/#id_TNR/m_#ID.kvc");
    // The bar between ids becomes an underscore in the file name.
    EXPECT_EQ(createFinalName("/tmp/msg_TID.kvc", "1001|1002"), "/tmp/msg_1001_1002.kvc");
    EXPECT_EQ(createFinalName("/data/TID/out_TID.kvc", "KV1-1"), "/data/TID/out_KV1-1.kvc");
    EXPECT_EQ(createFinalName("/tmp/plain.kvc", "1"), "/tmp/plain.kvc");
    EXPECT_EQ(normaliseRecipients("  a@x.de, b@y.de ;c@z.de "), "a@x.de;b@y.de;c@z.de");
}

TEST(TransactionIds, SeparatorsAndRefusedCharacters) {
    // Semicolon, comma and underscore all separate ids and come out as a comma, so 2_3 gives two
    // ids. The hyphen belongs to an id and stays.
    EXPECT_EQ(normaliseTransactionIds("1; 2_3 ,KV000001-1"), "1,2,3,KV000001-1");
    // One refused character empties the whole result; the valid 1 before it is not kept.
    EXPECT_EQ(normaliseTransactionIds("1&f=logout"), "");
    EXPECT_EQ(normaliseTransactionIds(" ; "), "");
}

TEST(ComposeValues, SubjectAndDays) {
    // Each #CM# stands for a double quote. Blanks are trimmed at both ends, while the one before
    // the 7 stays.
    EXPECT_EQ(composeSubject("  #CM#Offer#CM# 7 "), "\"Offer\" 7");
    EXPECT_EQ(composeSubject("   "), "");
    // Values from 1 to 99 are taken as they are; 0, 100, an empty text and a non-number fall back
    // to 3.
    for (const auto& [days, expected] : std::vector<std::pair<std::string, int64_t>>{
             {"0", 3}, {"100", 3}, {"", 3}, {"99", 99}, {"1", 1}, {"x", 3}})
        EXPECT_EQ(composeReminderDays(days), expected) << days;
}

TEST(AttachmentNames, SafeNamesAndNumberedClashes) {
    // Only the part after the last slash or backslash is kept, so a name from a message cannot
    // lead out of the target folder.
    EXPECT_EQ(safeAttachmentName("../../etc/passwd"), "passwd");
    EXPECT_EQ(safeAttachmentName("..\\..\\boot.ini"), "boot.ini");
    // The parent folder's name cannot serve as a file name, so a fixed one takes its place.
    EXPECT_EQ(safeAttachmentName(".."), "attachment");
    // Each control character becomes one underscore. The \x01 escape ends at the dot, which is no
    // hex digit.
    EXPECT_EQ(safeAttachmentName("a\nb\x01.txt"), "a_b_.txt");
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/";
    EXPECT_EQ(freeAttachmentPath(folder, "a.txt"), folder + "a.txt");
    std::ofstream(folder + "a.txt") << "x";
    std::ofstream(folder + "a_1.txt") << "x";
    // Counting starts at 1 and takes the first free number: a.txt and a_1.txt exist, so the result
    // is a_2.txt.
    EXPECT_EQ(freeAttachmentPath(folder, "a.txt"), folder + "a_2.txt");
    std::ofstream(folder + "README") << "x";
    EXPECT_EQ(freeAttachmentPath(folder, "README"), folder + "README_1");
    ASSERT_EQ(rt::createFolder(folder + "sub.pdf", 0700), 0);
    EXPECT_EQ(freeAttachmentPath(folder, "sub.pdf"), folder + "sub_1.pdf");
    // The link points to nothing, so a check that follows links would call the name free, and
    // writing to it would create the file wherever the link leads. The name has to count as taken.
    ASSERT_EQ(::symlink("nowhere", (folder + "gone.txt").c_str()), 0);
    EXPECT_EQ(freeAttachmentPath(folder, "gone.txt"), folder + "gone_1.txt");
    // Numbered candidates are checked like the plain name: a folder at b_1.txt blocks it, and the
    // result is b_2.txt.
    ASSERT_EQ(rt::createFolder(folder + "b_1.txt", 0700), 0);
    std::ofstream(folder + "b.txt") << "x";
    EXPECT_EQ(freeAttachmentPath(folder, "b.txt"), folder + "b_2.txt");
}

// Numbered names never end in a dot and keep within 255 bytes, cut before the extension at a
// character; a name longer than a file system takes is cut the same way.
TEST(AttachmentNames, NumberedAndLongNamesAreCutAtACharacter) {
    std::string cjk, euros;
    for (int i = 0; i < 90; ++i) cjk += "報";   // 270 bytes
    for (int i = 0; i < 83; ++i) euros += "€";  // 249 bytes
    struct Case {
        std::string name;
        // 0 means that no number is added.
        int n;
        std::string expected;
    };
    // Worked sizes for 255 bytes: "_10.txt" takes 7 and leaves 248, which holds 82 three-byte
    // characters, or 246 bytes. "_7.pdf" takes 6 and leaves 249, exactly 83 characters. Only the
    // last dot starts an extension, and a leading dot does not, so .hidden gets its number at the
    // end.
    const std::vector<Case> cases = {
        {"README", 1, "README_1"},
        {"dot.", 2, "dot_2"},
        {"archive.tar.gz", 3, "archive.tar_3.gz"},
        {".hidden", 1, ".hidden_1"},
        {euros + ".txt", 0, euros + ".txt"},
        // 249 + 4 bytes fit; with "_10" the base loses the character that no longer does.
        {euros + ".txt", 10, euros.substr(0, 246) + "_10.txt"},
        // Cut to 249 + 4 bytes first, which "_7" then fills to the limit.
        {cjk + ".pdf", 7, cjk.substr(0, 249) + "_7.pdf"},
        {"Договор аренды квартиры №12 подписанный.pdf", 1,
         "Договор аренды квартиры №12 подписанный_1.pdf"},
        {"😀 ok", 999, "😀 ok_999"},
    };
    for (const Case& c : cases) {
        const std::string safe = safeAttachmentName(c.name);
        // With an empty folder the result is the bare file name, so the size check below measures
        // the name alone.
        const std::string made = numberedAttachmentPath("", safe, c.n);
        EXPECT_EQ(made, c.expected) << c.name;
        EXPECT_LE(made.size(), size_t{255}) << c.name;
        // A cut inside a multi-byte character could still meet the length limit; this check is
        // what catches it.
        EXPECT_TRUE(rt::isValidUtf8(made)) << c.name;
    }
    // The extension's 4 bytes leave 251 for the base; 83 characters take 249, and an 84th would
    // make 252.
    EXPECT_EQ(safeAttachmentName(cjk + ".pdf"), cjk.substr(0, 249) + ".pdf");
}

// The declared charset of the first content-type meta element becomes the one given, however
// its attributes are quoted and spaced; everything else of the text stays byte for byte.
TEST(HtmlCharset, TheFirstContentTypeElementDeclaresTheGivenCharset) {
    // Text around the element in many scripts, and a byte that is no UTF-8, must pass untouched.
    const std::string around = "<p>€ Привет 你好 שלום 😀 \xff\xfe</p>";
    const std::string head = "<html><head>";
    const std::string tail = "</head><body>" + around + "</body></html>";
    struct Case {
        const char* what;
        std::string element, expected;
    };
    // Where the charset is replaced, the word, the equals sign and the value are rewritten
    // together, so "CHARSET=koi8-r" and "charset = iso-8859-1" both become "charset=UTF-8". Cases
    // whose two texts are equal must come back unchanged.
    const Case cases[] = {
        {"capitals, double quotes",
         "<META HTTP-EQUIV=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
         "<META HTTP-EQUIV=\"Content-Type\" content=\"text/html; charset=UTF-8\">"},
        {"blanks around the equals sign",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset = iso-8859-1\">",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"},
        {"single quotes", "<meta http-equiv='Content-Type' content='text/html; CHARSET=koi8-r'>",
         "<meta http-equiv='Content-Type' content='text/html; charset=UTF-8'>"},
        {"no quotes", "<meta http-equiv=Content-Type content=text/html;charset=gb2312>",
         "<meta http-equiv=Content-Type content=text/html;charset=UTF-8>"},
        {"blanks around the attributes' equals signs, self-closing",
         "<meta http-equiv = \"content-type\" content = \"text/html;charset=big5\" />",
         "<meta http-equiv = \"content-type\" content = \"text/html;charset=UTF-8\" />"},
        {"parameters after the charset stay",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1; x=y\">",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8; x=y\">"},
        {"content before http-equiv",
         "<meta content=\"text/html; charset=latin1\" http-equiv=\"Content-Type\">",
         "<meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\">"},
        {"charset in another attribute is not the content's",
         "<meta http-equiv=\"content-type\" title=\"charset=x\" content=\"text/html; "
         "charset=latin1\">",
         "<meta http-equiv=\"content-type\" title=\"charset=x\" content=\"text/html; "
         "charset=UTF-8\">"},
        {"a commented-out element does not count",
         "<!-- <meta http-equiv=\"content-type\" content=\"text/html; charset=old\"> -->"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=latin1\">",
         "<!-- <meta http-equiv=\"content-type\" content=\"text/html; charset=old\"> -->"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"},
        {"only the first content-type element",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=a\">"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=b\">",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=b\">"},
        {"a first element without charset ends the search",
         "<meta http-equiv=\"content-type\" content=\"text/html\">"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=b\">",
         "<meta http-equiv=\"content-type\" content=\"text/html\">"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=b\">"},
        {"a charset meta without http-equiv is left", "<meta charset=\"iso-8859-1\">",
         "<meta charset=\"iso-8859-1\">"},
        {"another http-equiv is left", "<meta http-equiv=\"refresh\" content=\"5; charset=x\">",
         "<meta http-equiv=\"refresh\" content=\"5; charset=x\">"},
        {"a content value with a word that only ends in charset",
         "<meta http-equiv=\"content-type\" content=\"text/html; x-charset=a\">",
         "<meta http-equiv=\"content-type\" content=\"text/html; x-charset=a\">"},
        {"an element that never ends", "<meta http-equiv=\"content-type\" content=\"text/html; ch",
         "<meta http-equiv=\"content-type\" content=\"text/html; ch"},
        {"metadata is no meta element", "<metadata content=\"text/html; charset=a\">",
         "<metadata content=\"text/html; charset=a\">"},
    };
    for (const Case& c : cases) {
        // The whole page is compared, not just the element, so a changed byte in the surrounding
        // text fails the case too.
        EXPECT_EQ(SetHtmlCharset(head + c.element + tail, "UTF-8"), head + c.expected + tail)
            << c.what;
    }
    // Without a meta element, the word charset in plain text is left alone.
    EXPECT_EQ(SetHtmlCharset("plain charset=x €", "UTF-8"), "plain charset=x €");
}

TEST(MessageBoxText, CatalogueTextCallerTextAndStatusLine) {
    // The catalogue is loaded first because the expected texts below are its English ones.
    LoadErrorMessages("en");
    // The detail is joined to the catalogue text with a colon, and the status line follows after a
    // blank line.
    EXPECT_EQ(BuildMessageBoxText(60, "", "/tmp/x", ""),
              "File not found: /tmp/x\n\nStatus-Code 60.");
    // Code 7 has no text of its own in the catalogue: the caller's words are used if given,
    // otherwise the general fallback in the next check.
    EXPECT_EQ(BuildMessageBoxText(7, "own words", "", ""), "own words\n\nStatus-Code 7.");
    EXPECT_EQ(BuildMessageBoxText(7, "", "", ""), "Error code not defined\n\nStatus-Code 7.");
}

TEST(MoveFile, RenamesAndReportsFailure) {
    kvtest::TempDir dir;
    std::ofstream(dir.file("a")) << "content";
    EXPECT_TRUE(moveFile(dir.file("a"), dir.file("b")));
    EXPECT_EQ(kvtest::readFile(dir.file("b")), "content");
    // The first move took a away, so there is no source left to move.
    EXPECT_FALSE(moveFile(dir.file("a"), dir.file("c")));
    // The target folder does not exist. The move must fail without losing the source, which the
    // next check confirms by the 7 bytes of "content".
    EXPECT_FALSE(moveFile(dir.file("b"), dir.file("missing/c")));
    EXPECT_EQ(rt::fileSize(dir.file("b")), 7);
}

}  // namespace
}  // namespace kv::client
