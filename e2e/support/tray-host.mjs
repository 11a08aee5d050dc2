// A private session bus with a minimal StatusNotifierWatcher, so that the app's tray
// icon registers somewhere we can inspect and click, as a desktop's panel would.
import { spawn } from "node:child_process";
import dbus from "dbus-next";

const WATCHER = "org.kde.StatusNotifierWatcher";
const WATCHER_PATH = "/StatusNotifierWatcher";

function startBus() {
  return new Promise((resolve, reject) => {
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("dbus-daemon did not start")), 10_000);
    daemon.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve({ daemon, address: text.trim() });
      }
    });
    daemon.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
}

export async function startTrayHost() {
  const { daemon, address } = await startBus();
  const bus = dbus.sessionBus({ busAddress: address });
  await bus.requestName(WATCHER, 0);

  const registered = [];
  const waiters = [];
  const properties = {
    RegisteredStatusNotifierItems: () => new dbus.Variant("as", registered.map((item) => item.service + item.path)),
    IsStatusNotifierHostRegistered: () => new dbus.Variant("b", true),
    ProtocolVersion: () => new dbus.Variant("i", 0),
  };

  bus.addMethodHandler((message) => {
    if (message.path !== WATCHER_PATH) return false;
    if (message.interface === WATCHER && message.member === "RegisterStatusNotifierItem") {
      const [serviceOrPath] = message.body;
      const item = serviceOrPath.startsWith("/")
        ? { service: message.sender, path: serviceOrPath }
        : { service: serviceOrPath, path: "/StatusNotifierItem" };
      registered.push(item);
      bus.send(dbus.Message.newMethodReturn(message, "", []));
      waiters.splice(0).forEach((resolve) => resolve(item));
      return true;
    }
    if (message.interface === WATCHER && message.member === "RegisterStatusNotifierHost") {
      bus.send(dbus.Message.newMethodReturn(message, "", []));
      return true;
    }
    if (message.interface === "org.freedesktop.DBus.Properties" && message.member === "Get") {
      const [, name] = message.body;
      if (!properties[name]) return false;
      bus.send(dbus.Message.newMethodReturn(message, "v", [properties[name]()]));
      return true;
    }
    if (message.interface === "org.freedesktop.DBus.Properties" && message.member === "GetAll") {
      const all = Object.fromEntries(Object.entries(properties).map(([name, value]) => [name, value()]));
      bus.send(dbus.Message.newMethodReturn(message, "a{sv}", [all]));
      return true;
    }
    return false;
  });

  return {
    address,
    // The first tray item that registers, with its menu read through dbusmenu.
    async item({ timeoutMs = 15_000 } = {}) {
      const item =
        registered[0] ??
        (await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error("no tray item registered")), timeoutMs);
          waiters.push((found) => {
            clearTimeout(timer);
            resolve(found);
          });
        }));
      const object = await bus.getProxyObject(item.service, item.path);
      const props = object.getInterface("org.freedesktop.DBus.Properties");
      const menuPath = (await props.Get("org.kde.StatusNotifierItem", "Menu")).value;
      const menu = (await bus.getProxyObject(item.service, menuPath)).getInterface("com.canonical.dbusmenu");
      return {
        status: async () => (await props.Get("org.kde.StatusNotifierItem", "Status")).value,
        secondaryActivate: () => object.getInterface("org.kde.StatusNotifierItem").SecondaryActivate(0, 0),
        async menuItems() {
          const [, layout] = await menu.GetLayout(0, -1, []);
          const [, , children] = layout;
          return children.map(({ value: [id, props] }) => ({
            id,
            label: props.label?.value ?? "",
            type: props.type?.value ?? "standard",
            visible: props.visible?.value ?? true,
          }));
        },
        click: (id) => menu.Event(id, "clicked", new dbus.Variant("s", ""), 0),
      };
    },
    async stop() {
      bus.disconnect();
      daemon.kill();
    },
  };
}
