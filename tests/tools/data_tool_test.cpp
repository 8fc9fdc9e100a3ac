// The data-file tool run as a child process: dump, import, check, build and pack, their output
// formats, their exit codes and what they leave in the files (read back through the engine).
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

using Lines = std::vector<std::string>;

// An empty part is found in every text, so an expected text left empty would check nothing but the
// exit code beside it.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// CUS: record 1 at offset 85 + 12 * 27 + 2 * 25, each record 170 + 5 bytes.
constexpr size_t kCusFirst = 459;
constexpr size_t kCusRecord = 175;
// Record numbers start at 1: cus_record(3) is 459 + 2 * 175 = 809. The offset is that of the
// record's status byte; the 4-byte link of the deleted chain follows at +1 and the fields begin at
// +5, with CUSTOMER_NO at +5 and NAME at +9. The tests below add these to reach one part of a
// record.
size_t cus_record(uint32_t n) { return kCusFirst + (n - 1) * kCusRecord; }

// A CSV dump names all twelve fields with their prefix, whatever columns the import gave, so a row
// made from a number and a name still shows zeros for the numeric fields and nothing for the
// texts.
constexpr const char* kCusHeaderLine =
    "CUS:CUSTOMER_NO,CUS:NAME,CUS:ADDRESS1,CUS:ADDRESS2,CUS:CITY,CUS:STATE,CUS:ZIP,CUS:ZIP_PLUS,"
    "CUS:AREA_CODE,CUS:PHONE_NO,CUS:FIRST,CUS:LAST\n";

// The rows carry the limits of the 16-bit and 32-bit fields and the largest DISCOUNT, under a
// header that mixes lower case, prefixed and plain names. The empty DISCOUNT and the -0.00 of the
// last row both come back as 0.00, so the dump equals the input except there.
TEST_F(ToolTest, ImportStoresEveryTypeAndDumpShowsItBack) {
  write("itm.csv",
        "invoice_no,ITM:ITEM_NO,QUANTITY,DISCOUNT,SOLD_FOR,EXTENDED\n"
        "7,-3,-32768,0.05,2147483647,-1234567.89\n"
        "8,4,32767,9.99,-2147483648,0.10\n"
        "9,5,1,,0,-0.00\n");
  ToolResult r = run({"import", "ITM", "itm.csv", "--create"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ITM: 3 records added, 0 rows rejected\n");

  // The values are read through the engine before dump is tried, so that an error made alike by
  // import and dump cannot cancel out.
  ASSERT_EQ(OPEN(ITM_FILE, 0x40), 0);
  ASSERT_EQ(GET(ITM_FILE, 1), 0);
  EXPECT_EQ(ITM.INVOICE_NO, 7);
  EXPECT_EQ(ITM.ITEM_NO, -3);
  EXPECT_EQ(ITM.QUANTITY, -32768);
  // Packed decimal, two digits to a byte with the sign in the first half-byte: 8, then 1 23 45 67
  // 89 with two places gives -1234567.89. DISCOUNT below works the same way in two bytes, sign 0
  // and digits 005 for 0.05, which leaves 9.99 as its largest value.
  const uint8_t extended[5] = {0x81, 0x23, 0x45, 0x67, 0x89};  // sign nibble 8: negative
  EXPECT_EQ(std::memcmp(ITM.EXTENDED.bytes, extended, 5), 0);
  const uint8_t discount[2] = {0x00, 0x05};
  EXPECT_EQ(std::memcmp(ITM.DISCOUNT.bytes, discount, 2), 0);
  CLOSE(ITM_FILE);

  r = run({"dump", "itm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n"
            "7,-3,-32768,0.05,2147483647,-1234567.89\n"
            "8,4,32767,9.99,-2147483648,0.10\n"
            "9,5,1,0.00,0,0.00\n");
  // The key order here is the record order, so only the format differs from the CSV. Decimals stay
  // bare numbers with both places written out, 0.10 and not 0.1.
  r = run({"dump", "ITM", "--format", "json", "--key", "ITMNOKEY"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\"ITM:INVOICE_NO\": 7, \"ITM:ITEM_NO\": -3, \"ITM:QUANTITY\": -32768, \"ITM:DISCOUNT\": 0.05, "
            "\"ITM:SOLD_FOR\": 2147483647, \"ITM:EXTENDED\": -1234567.89},\n"
            "  {\"ITM:INVOICE_NO\": 8, \"ITM:ITEM_NO\": 4, \"ITM:QUANTITY\": 32767, \"ITM:DISCOUNT\": 9.99, "
            "\"ITM:SOLD_FOR\": -2147483648, \"ITM:EXTENDED\": 0.10},\n"
            "  {\"ITM:INVOICE_NO\": 9, \"ITM:ITEM_NO\": 5, \"ITM:QUANTITY\": 1, \"ITM:DISCOUNT\": 0.00, "
            "\"ITM:SOLD_FOR\": 0, \"ITM:EXTENDED\": 0.00}\n"
            "]\n");
}

// Import turns UTF-8 into one CP437 byte per letter and dump turns it back. The stored bytes are
// checked first (ü is 81, ö is 94, ß is E1 in hexadecimal), then the quoting that each output
// format needs for quotes and line breaks.
TEST_F(ToolTest, TextsAreCp437InTheFileAndUtf8Outside) {
  // Quotes, a comma and a line break inside a field, and letters outside ASCII.
  write("cus.csv",
        "CUSTOMER_NO,NAME,CITY\n"
        "1,\"Müller, \"\"Hans\"\"\",Köln\n"
        "2,\"two\nlines\",Straße\n");
  ASSERT_EQ(run({"import", "CUS", "cus.csv", "--create"}).code, 0);

  ASSERT_EQ(OPEN(CUS_FILE, 0x40), 0);
  // GET by key takes the value it looks for from the record buffer, so the key field is set before
  // each call.
  CUS.CUSTOMER_NO = 1;
  ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
  EXPECT_EQ(CUS.NAME.trimmed(), "M\x81ller, \"Hans\"");
  EXPECT_EQ(CUS.CITY.trimmed(), "K\x94ln");
  CUS.CUSTOMER_NO = 2;
  ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
  // The literal is split because a hexadecimal escape takes every hexadecimal digit after it:
  // written in one piece, the final e would become part of the escape.
  EXPECT_EQ(CUS.CITY.trimmed(), "Stra\xE1" "e");
  CLOSE(CUS_FILE);

  ToolResult r = run({"dump", "CUS"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kCusHeaderLine) +
                       "1,\"Müller, \"\"Hans\"\"\",,,Köln,,0,0,0,0,,\n"
                       "2,\"two\nlines\",,,Straße,,0,0,0,0,,\n");
  // The option is also taken with an equals sign; the other tests give the format as an argument
  // of its own.
  r = run({"dump", "CUS", "--format=json"});
  EXPECT_TRUE(contains(r.out, "\"CUS:NAME\": \"Müller, \\\"Hans\\\"\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"CUS:NAME\": \"two\\nlines\"")) << r.out;
}

// What dump writes must be valid input for import and give the same dump again. The rows hold what
// is easily lost on the way: leading blanks, a comma inside a name, a letter outside ASCII, empty
// fields and numbers that fill their fields.
TEST_F(ToolTest, DumpRoundTripsThroughImportInAnotherDirectory) {
  write("cus.csv",
        "CUSTOMER_NO,NAME,ADDRESS1,CITY,STATE,ZIP,ZIP_PLUS,AREA_CODE,PHONE_NO,FIRST,LAST\n"
        "10,Ada,1 Main St,Boston,MA,2134,1234,617,5551234,Ada,Lovelace\n"
        "11,  leading blanks,,Zürich,,0,0,0,0,,\n"
        "12,Bob,,,,99999,999,999,9999999,B,\"O,Neil\"\n");
  ASSERT_EQ(run({"import", "CUS", "cus.csv", "--create"}).code, 0);
  ToolResult first = run({"dump", "CUS"});
  ASSERT_EQ(first.code, 0) << first.err;
  write("again.csv", first.out);

  std::filesystem::create_directory(dir_ + "/other");
  // The CSV file is named by its full path because a relative one is looked up in the directory
  // given with -C. The -C directory itself may be relative, as in the dump below.
  ToolResult r = run({"-C", dir_ + "/other", "import", "CUS", dir_ + "/again.csv", "--create"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(exists("other/CUS.DAT"));
  ToolResult second = run({"-C", "other", "dump", "CUS"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // Two equal dumps could share the same loss, so one line is also compared with the text that
  // went in.
  EXPECT_TRUE(contains(first.out, "11,  leading blanks,,,Zürich,")) << first.out;
}

TEST_F(ToolTest, DumpInKeyOrderLeavesOutRecordsAnOptionalKeyHasNot) {
  // The names are chosen so that key order (2, 5, 4, 1) differs from record order, and so that an
  // order by byte values, with capitals first, would give 2, 4, 5, 1 instead.
  add_customers({{1, "smith"}, {2, "Adams"}, {3, ""}, {4, "BAKER"}, {5, "adams"}});
  ToolResult r = run({"dump", "CUS", "--key", "CUS:CUSNAMEKEY"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Case-insensitive key; equal names in record order; the blank name has no entry.
  EXPECT_EQ(r.out, std::string(kCusHeaderLine) + "2,Adams,,,,,0,0,0,0,,\n5,adams,,,,,0,0,0,0,,\n"
                       "4,BAKER,,,,,0,0,0,0,,\n1,smith,,,,,0,0,0,0,,\n");
  // Without a key the dump goes through the records themselves, so the customer with the blank
  // name appears.
  r = run({"dump", "CUS"});
  EXPECT_TRUE(contains(r.out, "\n3,,,,,,0,0,0,0,,\n")) << r.out;

  r = run({"dump", "CUS", "--key", "NOSUCHKEY"});
  // A key that does not exist is a usage error, and the message offers the names that would have
  // been accepted.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "CUS:CUSNOKEY, CUS:CUSNAMEKEY")) << r.err;
}

TEST_F(ToolTest, DumpOfAnEmptyFile) {
  ASSERT_EQ(CREATE(IVY_FILE), 0);
  ToolResult r = run({"dump", "IVY", "--format", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[]\n");
  r = run({"dump", "IVY"});
  EXPECT_EQ(r.out, "IVY:ITEM_NO,IVY:DESCRIPTION,IVY:COST,IVY:MARK_UP,IVY:SELL_PRICE,IVY:ONHAND\n");
}

TEST_F(ToolTest, ImportRejectsMalformedRowsByLineAndWritesNothingOfThem) {
  add_customers({{5, "Existing"}});
  write("cus.csv",
        "CUSTOMER_NO,NAME,ZIP,STATE\n"    // line 1
        "1,Good one,12345,NY\n"            // 2
        "2,Too many,1,NY,extra\n"          // 3: five fields
        "3,\"Two\nline name\",1,NY\n"      // 4-5: good, spans two lines
        "4,Bad zip,12.5,NY\n"              // 6: places on a 0-place DECIMAL
        "x,Bad number,1,NY\n"              // 7
        "5,Duplicate,1,NY\n"               // 8: customer 5 exists
        "6,Long state,1,NYC\n"             // 9: STRING 2
        "7,\"unclosed,1,NY\n"              // 10: quote never closed (to the end)
        "8,never read,1,NY\n");
  ToolResult r = run({"import", "CUS", "cus.csv"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "CUS: 2 records added, 6 rows rejected\n");
  EXPECT_EQ(r.err,
            "line 3: 5 fields, the header names 4\n"
            "line 6: CUS:ZIP: '12.5' more than 0 decimal places\n"
            "line 7: CUS:CUSTOMER_NO: 'x' not a whole number from -2147483648 to 2147483647\n"
            "line 8: error 40: Creates Duplicate Key\n"
            "line 9: CUS:STATE: 'NYC' longer than 2 characters\n"
            "line 10: a quoted field is not closed\n");
  ASSERT_EQ(OPEN(CUS_FILE, 0x40), 0);
  // The existing customer and the two good rows. Both keys must count the same three: the
  // duplicate was only refused when it was added, and it may leave neither a record nor an entry
  // in either key.
  EXPECT_EQ(RECORDS(CUS_FILE), 3);
  EXPECT_EQ(RECORDS(CUS_CUSNOKEY), 3);
  EXPECT_EQ(RECORDS(CUS_CUSNAMEKEY), 3);
  // The duplicate row must not have replaced the record that was there.
  CUS.CUSTOMER_NO = 5;
  ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
  EXPECT_EQ(CUS.NAME.trimmed(), "Existing");
  CLOSE(CUS_FILE);
  EXPECT_EQ(run({"check", "CUS"}).code, 0);
}

// A header that cannot be mapped stops the import before any row is stored, with exit code 3 like
// rejected rows. NAME and CUS:NAME are the same field, so the second case counts as naming it
// twice.
TEST_F(ToolTest, ImportRefusesAHeaderItCannotMap) {
  add_customers({});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CUSTOMER_NO,COLOUR\n1,red\n", "line 1: no field 'COLOUR' in CUS\n"},
      {"NAME,CUS:NAME\nx,y\n", "line 1: field 'CUS:NAME' named twice\n"},
      {"", "line 1: no header line of field names\n"},
  };
  for (const auto& [csv, err] : cases) {
    write("bad.csv", csv);
    ToolResult r = run({"import", "CUS", "bad.csv"});
    EXPECT_EQ(r.code, 3) << csv;
    EXPECT_EQ(r.err, err) << csv;
  }
  EXPECT_EQ(header("CUS.DAT").records, 0u);
}

// Every command on a file that is missing, not ours or damaged: the engine's code, never a crash.
TEST_F(ToolTest, MissingOrDamagedFilesGiveTheEnginesError) {
  add_customers({{1, "A"}, {2, "B"}});
  const std::string good = read("CUS.DAT");
  struct Case {
    const char* what;
    std::string data;  // CUS.DAT content; empty: no file
    std::vector<std::string> command;
    int code;
    const char* text;  // in standard error (exit 2) or standard output (exit 3)
  };
  // 50 bytes end inside the fixed 85-byte part of the header. The garbage is longer than a whole
  // header, so it has to be refused for its content and not its length. The cut records keep 459 +
  // 175 + 20 = 654 bytes: record 1 whole and 20 bytes of record 2, while the header still counts
  // two.
  const std::string cut_header = good.substr(0, 50);
  const std::string garbage = std::string(2000, '\x5A');
  const std::string cut_records = good.substr(0, kCusFirst + kCusRecord + 20);
  std::vector<Case> cases;
  for (const char* cmd : {"dump", "check", "build", "pack"}) {
    cases.push_back({"missing", "", {cmd, "CUS"}, 2, "CUS: error 2: File Not Found"});
    cases.push_back({"cut header", cut_header, {cmd, "CUS"}, 2, "CUS: error 36: Invalid Data File"});
    cases.push_back({"garbage", garbage, {cmd, "CUS"}, 2, "CUS: error 36: Invalid Data File"});
  }
  cases.push_back({"missing", "", {"import", "CUS", "x.csv"}, 2, "CUS: error 2: File Not Found"});
  cases.push_back({"cut records", cut_records, {"check", "CUS"}, 3,
                   "the file is cut: the header promises 2 records, only 1 are whole"});
  // OPEN finds the count beyond the file: the key repair mends it, keeping the whole record.
  cases.push_back({"cut records", cut_records, {"dump", "CUS"}, 2, "CUS: error 46: Key File Must Be Rebuilt"});
  // The last case has to use the cut records: what it leaves in CUS.DAT is compared and then
  // rebuilt after the loop.
  cases.push_back({"cut records", cut_records, {"pack", "CUS"}, 2, "CUS: error 36: Invalid Data File"});
  // The CSV file exists, so the File Not Found of the import case can only mean the data file.
  write("x.csv", "CUSTOMER_NO\n3\n");
  for (const Case& c : cases) {
    // Each case starts from its own copy of CUS.DAT, or from none when its data is empty. The key
    // files stay those of the two good records.
    std::filesystem::remove(dir_ + "/CUS.DAT");
    if (!c.data.empty()) write("CUS.DAT", c.data);
    ToolResult r = run(c.command);
    EXPECT_EQ(r.code, c.code) << c.what << " " << c.command[0] << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(c.code == 3 ? r.out : r.err, c.text)) << c.what << " " << c.command[0] << "\n"
                                                                << r.out << r.err;
  }
  // The damaged files are left as they were.
  EXPECT_EQ(read("CUS.DAT"), cut_records);
  ToolResult built = run({"build", "CUS"});
  EXPECT_EQ(built.code, 0) << built.out << built.err;
  EXPECT_TRUE(contains(built.out, "keys rebuilt over 1 record\n")) << built.out;
  const std::string repaired = read("CUS.DAT");
  // The 20 bytes of the broken second record are cut off: 459 + 175 = 634 bytes remain.
  ASSERT_EQ(repaired.size(), size_t(kCusFirst + kCusRecord));
  // The record count is stored at offset 5, lowest byte first, so for a small count this one byte
  // is enough.
  EXPECT_EQ(repaired[5], 1);  // the header counts the one whole record
  EXPECT_EQ(repaired.substr(kCusFirst), cut_records.substr(kCusFirst, kCusRecord));
  EXPECT_EQ(run({"check", "CUS"}).code, 0);
}

// The same missing key file is an error to dump (exit 2), which needs the file open, but a finding
// to check (exit 3), which goes on with the other key.
TEST_F(ToolTest, MissingKeyFile) {
  add_customers({{1, "A"}});
  std::filesystem::remove(dir_ + "/CUS.K01");
  ToolResult r = run({"dump", "CUS"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "CUS: error 46: Key File Must Be Rebuilt\n");
  r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "CUS: CUS:CUSNOKEY: key file CUS.K01 is missing (error 46: Key File Must Be Rebuilt)"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "the engine does not open it: error 46")) << r.out;
  // The other key is still checked against the records.
  EXPECT_FALSE(contains(r.out, "CUS:CUSNAMEKEY:")) << r.out;
}

// Exit code 1 is kept for a command line that cannot be understood. 0 is success, 2 an error that
// stopped the command, and 3 a command that ran but found problems or rejected rows; scripts can
// tell them apart by these.
TEST_F(ToolTest, UsageAndHelp) {
  for (const char* cmd : {"dump", "import", "check", "build", "pack"}) {
    ToolResult r = run({cmd, "--help"});
    EXPECT_EQ(r.code, 0) << cmd;
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // help begins with the usage line.
    EXPECT_EQ(r.out.rfind(std::string("usage: tolveca-data ") + cmd, 0), 0u) << r.out;
  }
  ToolResult r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, "exit codes:"));
  // In turn: no command, an unknown one, no file, an unknown file, an unknown format, no CSV file,
  // two files for check, no file for build, --all where only one file is taken, and -C without its
  // directory.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"frobnicate"}, {"dump"}, {"dump", "NOSUCH"}, {"dump", "CUS", "--format", "xml"},
      {"import", "CUS"}, {"check", "CUS", "INV"}, {"build"}, {"pack", "--all"}, {"-C"}};
  for (const auto& args : bad) {
    r = run(args);
    EXPECT_EQ(r.code, 1) << (args.empty() ? "" : args[0]) << r.err;
    EXPECT_TRUE(contains(r.err, "tolveca-data")) << r.err;
  }
  // A directory that is not there is no usage error: the command line is well formed, so the exit
  // code is 2 with the system's error.
  r = run({"-C", dir_ + "/nowhere", "check", "CUS"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "error 3: Path Not Found")) << r.err;
}

TEST_F(ToolTest, FileNamesAsDeclaredOrAsStored) {
  ASSERT_EQ(CREATE(FLAG_HEADER_FILE), 0);
  // The stored name is the declared one cut to eight characters. Either is accepted in any case,
  // with or without the extension, and the output uses the declared name each time.
  for (const char* name : {"FLAG_HEADER", "flag_header", "FLAG_HEA", "flag_hea.dat"}) {
    ToolResult r = run({"check", name});
    EXPECT_EQ(r.code, 0) << name << r.err;
    EXPECT_EQ(r.out, "FLAG_HEADER: 0 records, 0 deleted, 2 keys: ok\n") << name;
  }
}

// A fixture of five customers, 2 and 4 deleted (deleted chain 4 -> 2), and damage done to it by
// hand: each kind of damage is found and named.
TEST_F(ToolTest, CheckFindsEachKindOfDamage) {
  add_customers({{1, "Ann"}, {2, "Ben"}, {3, "Cid"}, {4, "Dan"}, {5, "Eve"}});
  delete_customers({2, 4});
  ToolResult clean = run({"check", "CUS"});
  ASSERT_EQ(clean.code, 0) << clean.out;
  // The five records include the two deleted ones, as the count covers every record slot in the
  // file. The damages below rely on these numbers.
  ASSERT_EQ(clean.out, "CUS: 5 records, 2 deleted, 2 keys: ok\n");
  const std::string dat = read("CUS.DAT"), k01 = read("CUS.K01"), k02 = read("CUS.K02");

  struct Damage {
    const char* what;
    std::function<void()> make;
    const char* found;
  };
  // Header offsets used here: 2 flags, 9 deleted count, 19 record size, 25 and 29 highest and
  // lowest record in use, 33 head of the deleted chain; the descriptors start at 85. A status byte
  // of 01 is a live record and 11 a deleted one (hexadecimal). The loop comes from linking record
  // 2 back to 4, giving 4, 2, 4. Marking record 5 deleted appears twice because that one change
  // must be reported both by the key and by the chain. Strings with a zero byte need their
  // explicit length.
  const std::vector<Damage> damages = {
      {"deleted count", [&] { patch("CUS.DAT", 9, u32(3)); },
       "the header counts 3 deleted records, 2 are marked deleted"},
      {"chain head on a live record", [&] { patch("CUS.DAT", 33, u32(3)); },
       "the deleted chain starts at record 3, which is not deleted"},
      {"chain loop", [&] { patch("CUS.DAT", cus_record(2) + 1, u32(4)); },
       "the deleted chain comes back to record 4 (a loop)"},
      {"chain beyond the records", [&] { patch("CUS.DAT", cus_record(4) + 1, u32(9)); },
       "the deleted chain links to record 9, beyond the 5 records"},
      {"highest in use", [&] { patch("CUS.DAT", 25, u32(4)); },
       "the highest record in use is 4 in the header, 5 in the records"},
      {"lowest in use", [&] { patch("CUS.DAT", 29, u32(2)); },
       "the lowest record in use is 2 in the header, 1 in the records"},
      {"record changed behind the keys", [&] { patch("CUS.DAT", cus_record(3) + 9, "Zed"); },
       "CUS:CUSNAMEKEY: the entry of record 3 does not match the record"},
      {"record deleted behind the keys", [&] { patch("CUS.DAT", cus_record(5), "\x11"); },
       "CUS:CUSNOKEY: an entry names record 5, which is deleted"},
      {"a deleted record off the chain", [&] { patch("CUS.DAT", cus_record(5), "\x11"); },
       "1 deleted record is not on the deleted chain (the first is record 5)"},
      {"record revived behind the keys", [&] { patch("CUS.DAT", cus_record(4), "\x01"); },
       "CUS:CUSNOKEY: record 4 has no entry"},
      {"unknown status bits", [&] { patch("CUS.DAT", cus_record(1), "\x81"); },
       "record 1 has the status byte 129, which holds unknown bits"},
      {"packed digits", [&] { patch("CUS.DAT", cus_record(1) + 5 + 121, "\x0A"); },
       "record 1: CUS:ZIP holds a digit that is not decimal"},
      {"descriptors", [&] { patch("CUS.DAT", 86, "X"); },
       "the field and key descriptors differ from the declaration (from byte 86)"},
      {"record size", [&] { patch("CUS.DAT", 19, std::string("\xB0\x00", 2)); },
       "the record size is 176, the declaration gives 175"},
      {"LOCK left in the header", [&] { patch("CUS.DAT", 2, std::string("\xA1\x00", 2)); },
       "the header shows the file LOCKed by a program"},
      {"key entry count", [&] { patch("CUS.K02", 4, u32(7)); }, "CUS:CUSNAMEKEY: "},
      {"key leaf entry count", [&] { patch("CUS.K01", 512, "\x09"); }, "CUS:CUSNOKEY: "},
      {"key file of the wrong key", [&] { write("CUS.K01", k02); },
       "CUS:CUSNOKEY: key file CUS.K01 does not match the key's declaration (error 38: Invalid Key File)"},
      {"key file cut", [&] { write("CUS.K02", k02.substr(0, 20)); },
       "CUS:CUSNAMEKEY: key file CUS.K02 cannot be read (error 46: Key File Must Be Rebuilt)"},
  };
  for (const Damage& d : damages) {
    // All three files are put back before each damage; otherwise the damages would add up and a
    // message could come from an earlier one.
    write("CUS.DAT", dat);
    write("CUS.K01", k01);
    write("CUS.K02", k02);
    d.make();
    ToolResult r = run({"check", "CUS"});
    EXPECT_EQ(r.code, 3) << d.what << "\n" << r.out << r.err;
    // Only the expected message is looked for, since one damage may cause several. Where the
    // expected text ends after the key's name, it is enough that this key is blamed.
    EXPECT_TRUE(contains(r.out, std::string("CUS: ") + d.found)) << d.what << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "problem")) << d.what << "\n" << r.out;
  }
}

TEST_F(ToolTest, CheckReportsATransactionLeftBehind) {
  add_customers({{1, "Ann"}});
  const std::string transaction = dir_ + "/TOLVECA.TR$";
  std::string log = transaction;
  // The log starts with the full path of the transaction file, filled with zero bytes to 79,
  // followed by two 4-byte values. A path longer than 79 characters would be cut here and no
  // longer name the file.
  log.resize(79, '\0');
  log += u32(0) + std::string("\x4F\x00\x00\x00", 4);
  write("CUS.LOG", log);
  write("TOLVECA.TR$", "");
  ToolResult r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "CUS: a transaction was left behind: its log CUS.LOG and transaction file " +
                                  transaction + " are still there"))
      << r.out;
  // With the transaction file gone the transaction was committed; only its log is left over.
  std::filesystem::remove(transaction);
  // The log alone is still a problem, but a different one: the wording must not suggest that a
  // transaction is open.
  r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "CUS: the log CUS.LOG of a finished transaction was left behind")) << r.out;
  // A transaction marked in the header.
  std::filesystem::remove(dir_ + "/CUS.LOG");
  // Both files are gone by now, so the mark at offset 71 of the header is the only thing left to
  // find.
  patch("CUS.DAT", 71, u32(1));
  r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "CUS: the header marks a transaction in progress")) << r.out;
}

TEST_F(ToolTest, BuildRepairsDamagedKeysAndReportsDuplicates) {
  add_customers({{1, "Ann"}, {2, "Ben"}, {3, "Cid"}});
  // The first 512 bytes of the key file stay as they were and what follows becomes one block of a
  // repeated byte, so the damage lies past the start of the file.
  write("CUS.K02", read("CUS.K02").substr(0, 512) + std::string(512, '\x07'));
  ASSERT_EQ(run({"check", "CUS"}).code, 3);
  ToolResult r = run({"build", "CUS"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CUS: keys rebuilt over 3 records\n");
  EXPECT_EQ(run({"check", "CUS"}).code, 0);

  // Customer number 3 stored twice, behind the keys' back.
  patch("CUS.DAT", cus_record(2) + 5, u32(3));
  r = run({"build", "CUS"});
  // Duplicates do not make build fail: it exits with 0 and lists them in CUS.BLD, and only the
  // check after it returns 3. The list names record 2, while check names both records.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "duplicates in a unique key are listed in " + dir_ + "/CUS.BLD")) << r.out;
  EXPECT_TRUE(contains(read("CUS.BLD"), "RECORD NUMBER: 2")) << read("CUS.BLD");
  r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "CUS: CUS:CUSNOKEY: records 2 and 3 share a value of the unique key")) << r.out;
}

// The repair path of the application: OPEN reports 46 for a missing key file, then BUILD of the
// (still closed) file must make the key file again.
TEST_F(ToolTest, BuildRecreatesAMissingKeyFile) {
  add_customers({{1, "Ann"}, {2, "Ben"}});
  std::filesystem::remove(dir_ + "/CUS.K01");
  ToolResult r = run({"build", "CUS"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(exists("CUS.K01"));
  EXPECT_EQ(run({"check", "CUS"}).code, 0);
}

TEST_F(ToolTest, PackRemovesDeletedRecords) {
  add_customers({{1, "Ann"}, {2, "Ben"}, {3, "Cid"}, {4, "Dan"}, {5, "Eve"}});
  delete_customers({2, 4});
  ToolResult r = run({"pack", "CUS"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The space of the deleted records is given back: 459 + 3 * 175 = 984 bytes, down from 459 + 5 *
  // 175 = 1334.
  EXPECT_EQ(r.out, "CUS: packed, 3 records, " + std::to_string(kCusFirst + 3 * kCusRecord) + " bytes (was " +
                       std::to_string(kCusFirst + 5 * kCusRecord) + ")\n");
  DataHeader h = header("CUS.DAT");
  EXPECT_EQ(h.records, 3u);
  EXPECT_EQ(h.deleted, 0u);
  // A head of 0 means an empty chain, as record numbers start at 1. A head left over would point
  // at a record that is now live or gone.
  EXPECT_EQ(h.deleted_head, 0u);
  r = run({"dump", "CUS"});
  // The remaining records keep their order but move up, so customers 3 and 5 are now records 2 and
  // 3.
  EXPECT_EQ(r.out, std::string(kCusHeaderLine) + "1,Ann,,,,,0,0,0,0,,\n3,Cid,,,,,0,0,0,0,,\n5,Eve,,,,,0,0,0,0,,\n");
  EXPECT_EQ(run({"check", "CUS"}).out, "CUS: 3 records, 0 deleted, 2 keys: ok\n");
}

// The file is held open by this process while the tool runs as another, so the refusal comes from
// file sharing between programs. Commands that change the file are turned away, and those that
// only read it work.
TEST_F(ToolTest, BuildAndPackRespectAnotherOpenOfTheFile) {
  add_customers({{1, "Ann"}});
  ASSERT_EQ(OPEN(CUS_FILE, 0x22), 0);
  keep_open_ = true;
  for (const char* cmd : {"build", "pack", "import"}) {
    write("x.csv", "CUSTOMER_NO\n2\n");
    // cmd is compared as a std::string because comparing two character pointers would compare
    // addresses and not the text.
    ToolResult r = cmd == std::string("import") ? run({cmd, "CUS", "x.csv"}) : run({cmd, "CUS"});
    EXPECT_EQ(r.code, 2) << cmd;
    EXPECT_TRUE(contains(r.err, "CUS: error 5: Access Denied")) << cmd << r.err;
  }
  // Reading is allowed beside the application's deny-write open.
  EXPECT_EQ(run({"dump", "CUS"}).code, 0);
  EXPECT_EQ(run({"check", "CUS"}).code, 0);
  keep_open_ = false;
  CLOSE(CUS_FILE);
}

}  // namespace
}  // namespace tolveca::testing
