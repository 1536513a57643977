#include "files/uid_route_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(RebuildIndexRequest, required("roots", &R::roots),
                     defaulted("force", &R::force, false).omit_when_absent())
MORVEX_RECORD_FIELDS(RebuildIndexResponse, required("indexed", &R::indexed), required("skipped", &R::skipped))
MORVEX_RECORD_FIELDS(UidLookupResponse, required("path", &R::path))
MORVEX_RECORD_FIELDS(MoveRequest, required("from_path", &R::from_path), required("to_path", &R::to_path),
                     defaulted("roots", &R::roots).omit_when_empty())
MORVEX_RECORD_FIELDS(MoveResponse, required("from_path", &R::from_path), required("to_path", &R::to_path),
                     required("is_dir", &R::is_dir))
MORVEX_RECORD_FIELDS(SymbolCatalogRequest, required("roots", &R::roots), required("folders", &R::folders))
MORVEX_RECORD_FIELDS(CatalogSymbol, required("name", &R::name), required("kind", &R::kind),
                     required("start_line", &R::start_line), required("end_line", &R::end_line))
MORVEX_RECORD_FIELDS(CatalogFile, required("path", &R::path), required("symbols", &R::symbols))
MORVEX_RECORD_FIELDS(SymbolCatalogResponse, required("files", &R::files))

}  // namespace orvel_backend::models
