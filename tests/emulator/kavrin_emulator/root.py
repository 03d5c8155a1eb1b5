"""The API root (the server-time query), the public-IP lookup, the analytics collector
and an echo of any request for tests of the HTTP clients."""

import base64

from .web import Response, json_response

# The collector answers every hit with a transparent 1x1 GIF.
PIXEL = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")


def register(app):
    @app.route(["GET"], r"/", signed=False)
    def api_root(req):
        # Only the "Date" header matters to the program; the core writes it
        # from the service clock (and the "date_skew"/"date" switches).
        return json_response({"name": "Kavrin API", "versions": ["v5", "v6", "v7"]})

    @app.route(["GET"], r"/json", signed=False)
    def my_ip(req):
        return json_response({"query": req.client_address[0], "status": "success"})

    @app.route(["GET", "POST"], r"/collect", signed=False)
    def collect(req):
        return Response(200, PIXEL, content_type="image/gif")

    @app.route(None, r"/echo(?:/.*)?", signed=False)
    def echo(req):
        return json_response({
            "method": req.method,
            "target": req.target,
            "headers": [[k, v] for k, v in req.headers.items()],
            "body": req.body.decode("utf-8", "replace"),
            "body_size": len(req.body),
        }, int(req.arg("status", "200")))
