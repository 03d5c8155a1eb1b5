"""The service's check of signed API requests.

Every API request carries "X-Auth-Token" (the application token),
"X-Timestamp" (Unix seconds, UTC) and "X-Checksum": the lower-case hex MD5 of
    reversed(path[?query]) SEP timestamp SEP application token SEP secret
taken in windows-1250. A request that fails any of the three is answered 401
with the service's error body.
"""

import hashlib

from .web import error_response

# The deployment values the program is built with (its defaults).
DEFAULT_APP_TOKEN = "kfm-app-5d0c7e2a9b1f4836a4e8c2d1f7b3a960"
DEFAULT_SECRET = "kfm-sig-3e8b1a6f0c2d4e97b5a1c8d3f2e6a470"
DEFAULT_SEPARATOR = "|"
DEFAULT_WINDOW = 300  # seconds either side of the service's clock
ENCODING = "cp1250"

# Error numbers of the 401 answers.
ERR_APP_TOKEN = 40101
ERR_TIMESTAMP = 40102
ERR_CHECKSUM = 40103


def signed_path(target_path, query):
    """P of the checksum: the path, plus "?" and the query when there is one."""
    return target_path + ("?" + query if query else "")


def checksum(p, timestamp, app_token, secret, separator, encoding=ENCODING):
    text = p[::-1] + separator + str(timestamp) + separator + app_token + separator + secret
    return hashlib.md5(text.encode(encoding, errors="replace")).hexdigest()


def verify(app, req):
    """None when the request is signed correctly, else the 401 answer."""
    cfg = app.config
    token = req.headers.get("X-Auth-Token")
    if token != cfg["app_token"]:
        return error_response(401, "Invalid application token", ERR_APP_TOKEN)
    stamp = (req.headers.get("X-Timestamp") or "").strip()
    try:
        ts = int(stamp)
    except ValueError:
        return error_response(401, "Invalid timestamp", ERR_TIMESTAMP)
    if abs(app.service_time() - ts) > cfg["timestamp_window"]:
        return error_response(401, "Request timestamp out of the allowed window", ERR_TIMESTAMP)
    expected = checksum(signed_path(req.path, req.query_string), stamp, cfg["app_token"], cfg["secret"],
                        cfg["separator"])
    if (req.headers.get("X-Checksum") or "") != expected:
        return error_response(401, "Invalid checksum", ERR_CHECKSUM)
    return None
