// The PostgreSQL form of the applications' real tables. The applications run
// the same FluentMigrator migrations on SQLite and on PostgreSQL, so a table
// has the same columns on both; on PostgreSQL each column has the type that
// FluentMigrator's Postgres generator gives its As...() method, identifiers
// are quoted upper camel case in schema public, ids are serial, and a table
// that a migration renamed keeps the sequence of its first name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables.hpp"

namespace sourcetables::pg {

// The PostgreSQL column type of one column of a real table, constraints
// kept: the SQLite type says what the migration declared, and the column's
// name says which of the applications' AsBoolean, AsInt64 and AsFloat
// columns it is, as their migrations declare them:
//   AsBoolean       boolean           Monitored, SeasonFolder, UpgradeAllowed,
//                                     AnyReleaseOk, AnyEditionOk, IsEbook,
//                                     ManualAdd, Enable, Redirect
//   AsInt64         bigint            file and blocklist Size, VersionInfo.Version
//   AsDateTimeOffset timestamptz      every DATETIME column (the "update
//                                     timestamp columns to with timezone"
//                                     migrations: Sonarr 188, Radarr 212,
//                                     Lidarr 061, Readarr 023 and 032,
//                                     Prowlarr 036, and AsDateTimeOffset
//                                     in the migrations after them)
//   AsDouble        double precision  QualityDefinitions sizes
//   AsFloat         real              MovieMetadata.Popularity
//   AsInt32         integer           every other INTEGER; Id: serial
//   AsString        text
std::string columnType(std::string_view table, const Column& column);

// CREATE TABLE "Name" ("Id" serial NOT NULL, ..., CONSTRAINT "PK_Name" PRIMARY KEY ("Id"))
std::string createSQL(const std::string& name, const std::vector<Column>& columns);

// The name a table was first created under when a later migration renamed
// it: its serial sequence keeps that name ("Blacklist_Id_seq" for
// Blocklist; "Profiles_Id_seq" for Radarr's and Lidarr's QualityProfiles).
// Empty when the table kept its first name.
std::string firstName(std::string_view application, std::string_view table);

}  // namespace sourcetables::pg
