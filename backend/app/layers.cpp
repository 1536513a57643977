#include "app/layers.hpp"

#include "app/auth.hpp"
#include "core/env.hpp"

namespace orvel_backend::lib {
namespace {

bool is_write(http::Method method) {
    using http::Method;
    return method == Method::Post || method == Method::Put || method == Method::Patch ||
           method == Method::Delete;
}

// The role the guard enforces: a verified token's role first (a viewer known
// only from its token is still a viewer), then the connection's, then the
// environment's.
std::optional<auth::OrgRole> guarded_role(const http::Request& request) {
    if (auto* caller = request.extension<auth::Authenticated>(); caller && caller->token_role)
        return caller->token_role;
    if (auto* connection = request.extension<ResolvedConnection>(); connection && connection->org_role)
        return connection->org_role;
    if (auto text = env::get("ORVEL_ORG_ROLE")) return auth::parse_org_role(*text);
    return std::nullopt;
}

}  // namespace

http::Layer connection_middleware(AppState state) {
    return [state = std::move(state)](http::Request& request, const http::Next& next) {
        std::string_view name =
            request.visible_header(kConnectionHeader).value_or(state.connection_registry->default_name());
        if (auto* entry = state.connection_registry->find(name)) {
            request.set_extension(ResolvedConnection::from(*entry));
        }
        return next(request);
    };
}

http::Layer tenant_middleware(AppState state) {
    return [state = std::move(state)](http::Request& request, const http::Next& next) {
        if (auto header = request.visible_header(kTenantHeader)) {
            std::string tenant(*header);
            if (auto entry = state.connection_registry->lookup_tenant(tenant)) {
                request.set_extension(ResolvedConnection::from(*entry));
                request.set_extension(TenantContext{tenant, entry->org_user_id.value_or(Uuid())});
            }
        }
        return next(request);
    };
}

http::Layer authentication_layer(AppState state) {
    return [state = std::move(state)](http::Request& request, const http::Next& next) {
        bool is_public = request.route() && request.route()->is_public;
        if (!request.is_under_reserved_prefix() || is_public) return next(request);
        auto caller = auth::authenticate_request(request, state);
        // Authentication reads the database: while its server is away, that
        // is the outage, not a fault of the request.
        if (!caller) {
            return http::Response::from_error(state.database_status->explain(std::move(caller).error()));
        }
        request.set_extension(std::move(*caller));
        return next(request);
    };
}

http::Layer read_only_guard() {
    return [](http::Request& request, const http::Next& next) {
        if (is_write(request.method) && guarded_role(request) == auth::OrgRole::Viewer) {
            auto refusal = http::Response::text(403, std::string(kReadOnlyRefusal));
            refusal.headers.set("content-type", "text/plain; charset=utf-8");
            return refusal;
        }
        return next(request);
    };
}

}  // namespace orvel_backend::lib
