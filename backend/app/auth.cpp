#include "app/auth.hpp"

#include <atomic>

#include "app/extract.hpp"
#include "core/auth_token.hpp"
#include "core/env.hpp"
#include "core/log.hpp"

namespace orvel_backend::auth {
namespace {

constexpr std::string_view kTarget = "orvel_backend::auth";

std::atomic<std::size_t> verifications{0};

AppError unauthorized() {
    return AppError::unauthorized("unauthorized");
}

// The bearer token of the first "authorization" header: visible ASCII and
// tabs only, and exactly the "Bearer " scheme.
Result<std::string_view> bearer_token(const http::Request& request) {
    auto value = request.visible_header("authorization");
    if (!value) return std::unexpected(unauthorized());
    constexpr std::string_view kScheme = "Bearer ";
    if (!value->starts_with(kScheme)) return std::unexpected(unauthorized());
    return value->substr(kScheme.size());
}

struct Caller {
    Uuid id;
    std::optional<OrgRole> token_role;
};

Result<Caller> oidc_caller(const http::Request& request, const OidcVerifier& verifier) {
    auto token = TRY(bearer_token(request));
    ++verifications;
    auto verified = validate_oidc_token(token, verifier, oidc_settings(verifier));
    if (!verified) {
        log::warn(kTarget, "OIDC JWT validation failed: {}", verified.error().message());
        return std::unexpected(unauthorized());
    }
    auto id = TRY(parse_user_id(verified->claims.sub));
    return Caller{id, token_role(verified->claims)};
}

Result<Caller> jwt_caller(const http::Request& request, const JwtVerifier& verifier) {
    auto token = TRY(bearer_token(request));
    ++verifications;
    auto verified = validate_jwt(token, verifier, jwt_settings());
    if (!verified) {
        log::warn(kTarget, "JWT validation failed: {}", verified.error().message());
        return std::unexpected(unauthorized());
    }
    return Caller{TRY(parse_user_id(verified->claims.sub)), std::nullopt};
}

Result<Caller> local_caller() {
    auto text = env::get("ORVEL_USER_ID").value_or(std::string(kDefaultUserId));
    auto id = Uuid::parse(text);
    if (!id) return std::unexpected(AppError::internal("Invalid user UUID: not a UUID: " + text));
    return Caller{*id, std::nullopt};
}

}  // namespace

AuthUser resolve_org_identity(const Uuid& caller, const http::Request& request) {
    if (auto* connection = request.extension<ResolvedConnection>(); connection && connection->org_user_id) {
        return {*connection->org_user_id, caller, connection->org_role.value_or(OrgRole::Editor)};
    }
    std::optional<Uuid> org_user_id;
    if (auto text = env::get("ORVEL_ORG_USER_ID")) org_user_id = Uuid::parse(*text);
    if (!org_user_id) return {caller, caller, std::nullopt};
    std::optional<OrgRole> role;
    if (auto text = env::get("ORVEL_ORG_ROLE")) role = parse_org_role(*text);
    return {*org_user_id, caller, role.value_or(OrgRole::Editor)};
}

Result<Authenticated> authenticate_request(const http::Request& request, const AppState& state) {
    Caller caller = state.oidc_verifier  ? TRY(oidc_caller(request, *state.oidc_verifier))
                    : state.jwt_verifier ? TRY(jwt_caller(request, *state.jwt_verifier))
                                         : TRY(local_caller());
    auto user = resolve_org_identity(caller.id, request);
    if (caller.token_role) user.org_role = caller.token_role;

    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto connection = TRY(pool.acquire());
    auto inserted = connection->execute(
        "INSERT INTO users (user_id) VALUES ($1) ON CONFLICT (user_id) DO NOTHING", user.user_id);
    if (!inserted) {
        return std::unexpected(
            AppError::internal("Failed to ensure user exists: " + inserted.error().message()));
    }
    return Authenticated{user, caller.token_role};
}

Result<AuthUser> request_user(const http::Request& request) {
    if (auto* caller = request.extension<Authenticated>()) return caller->user;
    return std::unexpected(AppError::internal("The route asked for a caller but runs without authentication"));
}

std::size_t token_verification_count() { return verifications; }

}  // namespace orvel_backend::auth
