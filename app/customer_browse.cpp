// Q5B_CUSTOMER: the tagging browse of the customer file, in company/full-name order; its row of the
// browse table (app/tagging_browse.h) and its list line.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/tagging_browse.h"
#include "screen/builder.h"
#include "screen/picture.h"

namespace tolveca {
namespace {

// The display queue: one STRING(107) line per entry.
Str<107> g_line;
constexpr auto kLineDeclaration = type_declaration<TypeCode::String, 107>();
QueueDescriptor g_display{&g_line, std::span<const uint8_t>(kLineDeclaration), nullptr, sizeof g_line,
                          nullptr, nullptr, 0};

// Tag mark, number, telephone, company/full name, last and first name.
void format_customer_line() {
  std::string s = "  ";
  s += TAG_MARK.view();
  s += "   ";
  s += FORMAT(int32_t(CUS.CUSTOMER_NO), "n_10");
  s += "   ";
  s += FORMAT(int32_t(CUS.AREA_CODE.value()), "P(###)PB");
  s += FORMAT(int32_t(CUS.PHONE_NO.value()), "P###-####P");
  s += "   ";
  s += CUS.NAME.view();
  s += "   ";
  s += CUS.LAST.view();
  s += "   ";
  s += CUS.FIRST.view();
  g_line = s;
}

int32_t customer_number() { return CUS.CUSTOMER_NO; }
void bind_name(ScreenBuilder& b) { b.use(CUS.NAME); }

FileDescriptor* const kFiles[] = {&CUS_FILE, &CUS_FILE, &INV_FILE, &FLAG_ITEMS_FILE};

const std::string kTop(74, char(219));
const std::string kBottom = char(219) + std::string(72, char(220)) + char(219);

const TaggingBrowseRow kCustomerBrowse = {
    .name = "Q5B_CUSTOMER",
    .use_file = "CUS",
    .file = &CUS_FILE,
    .record = &CUS,
    .declaration = decl::CUS,
    .list_key = &CUS_CUSNAMEKEY,
    .files = kFiles,
    .number = customer_number,
    .display = &g_display,
    // The list skips the first two columns of every line, the heading among them: "Tag" starts
    // at the third, over the tag marks.
    .header = "  Tag Customer #     Telephone     Company/Full Name                 Last                   First",
    .format_line = format_customer_line,
    .form = F_CUSTOMER,
    .layout =
        {
            .rows = 19,
            .cols = 74,
            .top = kTop,
            .bottom = kBottom,
            .left = char(219),
            .right = char(219),
            .list_cols = 68,
            .name_prompt = "Company/Full Name:",
            .prompt_col = 3,
            .entry_col = 22,
            .entry_picture = "s31",
            .entry_flags = kFieldInsert,
            .bind_name = bind_name,
            .button_row = 14,
            .button_cols = {3, 13, 23, 33, 43, 61},
            .tag_row = 17,
            .tag_cols = {3, 10, 23, 34, 46},
        },
};

}  // namespace

void Q5B_CUSTOMER() { run_tagging_browse(kCustomerBrowse); }

}  // namespace tolveca
