#pragma once

#include "gateway/http_router.h"

namespace ostrel::gateway {

class LoginGuard;
class SeedStore;
class SessionRegistry;

// The sign-in API: POST /api/v1/auth/login and /api/v1/auth/restore.
// Success answers {"ok": true, "session_token", "account"}; failures
// {"ok": false, "error"} with 400 (bad body), 401 (credentials, session) or
// 429 with Retry-After (too many failed logins for the account).
class AuthApi {
public:
    AuthApi(const SeedStore &seed, SessionRegistry &sessions, LoginGuard &guard)
        : _seed(seed), _sessions(sessions), _guard(guard) {}

    void install(HttpRouter &router);

    HttpResponse login(const HttpRequest &request);
    HttpResponse restore(const HttpRequest &request);

private:
    const SeedStore &_seed;
    SessionRegistry &_sessions;
    LoginGuard &_guard;
};

} // namespace ostrel::gateway
