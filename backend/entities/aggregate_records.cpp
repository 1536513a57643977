#include "entities/aggregate_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(EntityTypeAggregate, required("aggregate_id", &R::aggregate_id),
                     required("user_id", &R::user_id), required("entity_type_id", &R::entity_type_id),
                     required("name", &R::name), optional("filter_expr", &R::filter_expr).omit_when_absent(),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(CreateAggregateRequest, required("name", &R::name),
                     optional("filter_expr", &R::filter_expr).omit_when_absent())

MORVEX_RECORD_FIELDS(UpdateAggregateRequest, optional("name", &R::name).omit_when_absent(),
                     three_state("filter_expr", &R::filter_expr))

MORVEX_RECORD_FIELDS(AggregateResult, required("aggregate_id", &R::aggregate_id), required("name", &R::name),
                     required("filter", &R::filter), required("matched_rows", &R::matched_rows),
                     required("by_column", &R::by_column))

MORVEX_RECORD_FIELDS(AggregateValues, required("entity_type_id", &R::entity_type_id),
                     required("row_count", &R::row_count), required("results", &R::results))

MORVEX_RECORD_FIELDS(EntityTypeViewSettings, required("entity_type_id", &R::entity_type_id),
                     required("user_id", &R::user_id), required("column_reducers", &R::column_reducers),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(UpsertViewSettingsRequest, required("column_reducers", &R::column_reducers))

}  // namespace orvel_backend::models
