// Glimmerly Light for OpenCode: tells the light on this computer what
// OpenCode is doing. Install by copying this file into
// ~/.config/opencode/plugins/ and restarting OpenCode.
//
// The plugin posts small JSON events to Glimmerly Light's local service. It
// never waits for them: OpenCode goes on at once, and a post that has no
// answer within 900 ms is given up. Events of child sessions (subagents) and
// events that name no session are left out.
//
// OpenCode treats every export of a plugin file as a plugin, so this file
// exports the plugin and nothing else.

const DEFAULT_URL = "http://127.0.0.1:3218/hooks/opencode";
const REQUEST_LIMIT_MS = 900;
// Posts go out one after the other so that the service sees them in order;
// when the service hangs, older ones are dropped rather than piling up.
const MAX_QUEUED = 32;

export const GlimmerlyLight = async ({ directory } = {}) => {
  const url = process.env.OPENCODE_TRAFFIC_LIGHT_URL || DEFAULT_URL;
  const children = new Set();
  const sessions = new Map(); // sessionID -> { busy, failed }
  const queue = [];
  let sending = false;

  const sessionOf = (id) => {
    let session = sessions.get(id);
    if (!session) {
      session = { busy: false, failed: false };
      sessions.set(id, session);
    }
    return session;
  };

  const post = async (body) => {
    try {
      const answer = await fetch(url, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_LIMIT_MS),
      });
      await answer.body?.cancel();
    } catch {
      // The light is optional: no service, no answer, nothing to do.
    }
  };

  const drain = async () => {
    if (sending) return;
    sending = true;
    while (queue.length > 0) {
      await post(queue.shift());
    }
    sending = false;
  };

  // The first request loads Node's HTTP client, which takes a while, and on
  // a busy machine longer than a post may wait: load it now, off the event
  // path, rather than inside the first post's time limit.
  setTimeout(() => {
    fetch("data:,").then((answer) => answer.body?.cancel(), () => {});
  }, 0);

  // Even the first post goes out after the event hook has returned.
  const send = (body) => {
    queue.push(body);
    if (queue.length > MAX_QUEUED) queue.shift();
    setTimeout(() => void drain(), 0);
  };

  // What one OpenCode event means for the light, or nothing.
  const describe = (event) => {
    const props = (event && typeof event === "object" && event.properties) || {};
    const type = event && event.type;
    if (type === "session.created" || type === "session.updated") {
      const info = props.info || {};
      if (typeof info.id === "string" && info.parentID) children.add(info.id);
      return null;
    }
    const id = typeof props.sessionID === "string" ? props.sessionID : "";
    if (id === "" || children.has(id)) return null;
    const session = sessionOf(id);
    switch (type) {
      case "session.status": {
        const status = props.status && props.status.type;
        if (status === "busy") {
          session.busy = true;
          session.failed = false;
          return { status: "busy" };
        }
        if (status === "idle") return finished(session);
        return null;
      }
      case "session.idle":
        return finished(session);
      case "session.error": {
        session.failed = true;
        const name = props.error && typeof props.error.name === "string" ? props.error.name : "UnknownError";
        return { error: name };
      }
      case "session.deleted":
        sessions.delete(id);
        return null;
      case "permission.asked":
      case "permission.updated":
      case "permission.replied":
      case "question.asked":
      case "question.replied":
      case "question.rejected":
        return {};
      default:
        return null;
    }
  };

  // "session.status" idle and "session.idle" both end a turn: report it once,
  // and not at all after an error or abort (that was reported already).
  const finished = (session) => {
    if (!session.busy) return null;
    session.busy = false;
    return session.failed ? null : { finished: true };
  };

  return {
    event: async ({ event }) => {
      let extra;
      try {
        extra = describe(event);
      } catch {
        return;
      }
      if (!extra) return;
      const type = extra.finished ? "session.idle" : event.type;
      const body = { hook_event_name: type, session_id: event.properties.sessionID };
      // The project folder, so the light can tell several sessions apart.
      if (typeof directory === "string" && directory !== "") body.cwd = directory;
      if (extra.status) body.status = extra.status;
      if (extra.error) body.error = extra.error;
      send(body);
    },
  };
};
