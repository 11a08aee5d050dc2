// A minimal SMTP server standing in for a company's mail server: it takes every mail (with or
// without AUTH PLAIN/LOGIN) and keeps it, so a test can read what a server mailed.
import net from "node:net";

export async function startMailSink() {
  const mails = [];
  const logins = [];
  const waiting = [];
  const server = net.createServer((socket) => {
    socket.setEncoding("utf8");
    let buffer = "";
    let mail = null;
    let inData = false;
    let pendingLogin = null;
    const reply = (line) => socket.write(`${line}\r\n`);
    reply("220 sink.test ESMTP");
    socket.on("data", (chunk) => {
      buffer += chunk;
      for (;;) {
        if (inData) {
          const end = buffer.indexOf("\r\n.\r\n");
          if (end < 0) return;
          mail.data = buffer.slice(0, end).replaceAll("\r\n..", "\r\n.");
          buffer = buffer.slice(end + 5);
          inData = false;
          mails.push(mail);
          for (const resolve of waiting.splice(0)) resolve();
          mail = null;
          reply("250 2.0.0 queued");
          continue;
        }
        const lineEnd = buffer.indexOf("\r\n");
        if (lineEnd < 0) return;
        const line = buffer.slice(0, lineEnd);
        buffer = buffer.slice(lineEnd + 2);
        const verb = line.split(" ")[0].toUpperCase();
        if (pendingLogin === "plain") {
          const [, user, password] = Buffer.from(line, "base64").toString().split("\0");
          logins.push({ user, password });
          pendingLogin = null;
          reply("235 2.7.0 accepted");
        } else if (pendingLogin) {
          pendingLogin.push(Buffer.from(line, "base64").toString());
          if (pendingLogin.length === 1) reply("334 UGFzc3dvcmQ6");
          else {
            logins.push({ user: pendingLogin[0], password: pendingLogin[1] });
            pendingLogin = null;
            reply("235 2.7.0 accepted");
          }
        } else if (verb === "EHLO" || verb === "HELO") {
          socket.write("250-sink.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
        } else if (verb === "AUTH") {
          const [, mechanism, initial] = line.split(" ");
          if (mechanism.toUpperCase() === "PLAIN" && !initial) {
            pendingLogin = "plain";
            reply("334 ");
          } else if (mechanism.toUpperCase() === "PLAIN") {
            const [, user, password] = Buffer.from(initial, "base64").toString().split("\0");
            logins.push({ user, password });
            reply("235 2.7.0 accepted");
          } else {
            pendingLogin = [];
            reply("334 VXNlcm5hbWU6");
          }
        } else if (verb === "MAIL") {
          mail = { from: /<([^>]*)>/.exec(line)?.[1], to: [] };
          reply("250 2.1.0 ok");
        } else if (verb === "RCPT") {
          mail.to.push(/<([^>]*)>/.exec(line)?.[1]);
          reply("250 2.1.5 ok");
        } else if (verb === "DATA") {
          inData = true;
          reply("354 go ahead");
        } else if (verb === "QUIT") {
          reply("221 bye");
          socket.end();
        } else {
          reply("250 ok");
        }
      }
    });
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    port,
    url: (user = "quorvel") => `smtp://${user}@127.0.0.1:${port}`,
    mails,
    logins,
    // The next mail (or the first of `count` from now) once it has arrived.
    async nextMail(count = mails.length + 1) {
      while (mails.length < count) await new Promise((resolve) => waiting.push(resolve));
      return mails[count - 1];
    },
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
