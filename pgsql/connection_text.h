// What the program says about a libpq connection string: whether it carries a password, and the
// server and database it names, never its secrets.
#pragma once
#include <string>

namespace tolveca::pgsql {

struct ConnectionText {
  bool valid = false;         // libpq can read it (key=value pairs or a postgresql:// URI)
  bool has_password = false;  // it holds a password (password=..., or user:password@ in a URI)
  // The server, port, database and user it names ("host=/var/run/postgresql dbname=tolveca"), or
  // "the default server" when it names none; never the password or other secrets.
  std::string server;
  std::string error;          // why libpq cannot read it, one line
};

ConnectionText describe_connection(const std::string& connection);

}  // namespace tolveca::pgsql
