#pragma once

// One temporary PostgreSQL cluster per test binary, started on first use
// through the embedded server manager and stopped and removed at exit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace support {

// The URL of the cluster's "postgres" database, as the superuser.
const std::string& admin_url();

// Creates a database "<prefix>_<n>" (n counts up per binary) as a copy of the
// template and returns its name. template1 holds nothing but PostGIS (where
// the server offers it); template0 holds nothing at all.
std::string fresh_database(std::string_view prefix, std::string_view template_name = "template1");

// The same, returning the new database's URL.
std::string fresh_database_url(std::string_view prefix, std::string_view template_name = "template1");

// The URL of a database of the cluster, as the superuser.
std::string database_url(std::string_view name);

// Runs one or more statements without parameters on a connection of its own.
orvel_backend::Result<void> run_sql(const std::string& url, std::string_view sql);

std::uint16_t cluster_port();

// The PostgreSQL release that test clusters share, copied there once from the
// system's installation by the first cluster that needs it.
const std::filesystem::path& shared_installation_dir();

}  // namespace support
