// The connection string as the program shows it (connection_text.h).
#include "pgsql/connection_text.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

namespace tolveca::pgsql {

namespace {

// The options that say where the program connects to, in the order they are shown. Everything
// else (password, sslkey, sslpassword, options, ...) is left out of every message.
constexpr const char* kShown[] = {"service", "host", "hostaddr", "port", "dbname", "user"};

// A value as a connection string writes it: in single quotes when it is empty or holds a blank,
// a quote or a backslash.
std::string shown_value(const char* value) {
  std::string v = value;
  if (!v.empty() && v.find_first_of(" \t'\\") == std::string::npos) return v;
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

ConnectionText describe_connection(const std::string& connection) {
  ConnectionText out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
  if (options == nullptr) {
    out.error = error != nullptr ? error : "out of memory";
    while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) out.error.pop_back();
    std::replace(out.error.begin(), out.error.end(), '\n', ' ');
    PQfreemem(error);
    return out;
  }
  out.valid = true;
  for (const char* name : kShown) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, name) != 0 || o->val == nullptr) continue;
      out.server += (out.server.empty() ? "" : " ") + std::string(name) + "=" + shown_value(o->val);
    }
  }
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) out.has_password = true;
  if (out.server.empty()) out.server = "the default server";
  PQconninfoFree(options);
  return out;
}

}  // namespace tolveca::pgsql
