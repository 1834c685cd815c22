// A gateway client on the JDK's own streams (DataInputStream and DataOutputStream write the
// wire's big-endian numbers and 16-bit counted modified UTF-8 texts): the same calls and
// checks as gateway_client.py, from a second independent peer.
//
//     java -cp CLASSES GatewayClient PORT OBJECT_NAME
//
// Prints "advised" once the sink is advised (the publisher then fires), "ok" at the end;
// exits 1 with the reason on the first difference.
import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;

public final class GatewayClient {
    private static final int CALL = 1;
    private static final int REPLY = 2;
    private static final int ONE_WAY = 5;
    private static final int[] RESERVED = {3, 1, 4, 1, 5};

    // A tagged value: "Integer", "String", a client object's class name, ...
    record Value(String tag, Object payload) {
        static Value text(String s) { return new Value("String", s); }
        static Value integer(int i) { return new Value("Integer", i); }
    }

    static final class Message {
        int kind;
        String className;
        String objectName;
        String method;
        List<Value> args = new ArrayList<>();
        Value result;
        byte[][] exception;  // type and text, as sent
        int[] reserved;
    }

    private final DataInputStream in;
    private final DataOutputStream out;

    GatewayClient(Socket socket) throws IOException {
        in = new DataInputStream(new BufferedInputStream(socket.getInputStream()));
        out = new DataOutputStream(new BufferedOutputStream(socket.getOutputStream()));
    }

    private static void writeValue(DataOutputStream body, Value v) throws IOException {
        if (v == null) {
            body.writeByte(1);
            return;
        }
        body.writeByte(0);
        body.writeUTF(v.tag());
        if (v.tag().equals("Integer"))
            body.writeInt((Integer) v.payload());
        else
            body.writeUTF((String) v.payload());  // a text, or a client object's name
    }

    void send(int kind, String object, String method, Value... args) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream body = new DataOutputStream(bytes);
        body.writeInt(kind);
        body.writeInt(0);
        body.writeUTF("");
        body.writeUTF(object);
        body.writeUTF(method);
        body.writeInt(args.length);
        for (Value v : args)
            writeValue(body, v);
        body.writeInt(0);  // no result
        body.writeInt(0);  // no exception
        for (int word : RESERVED)
            body.writeInt(word);
        body.flush();
        out.writeInt(bytes.size());
        bytes.writeTo(out);
        out.flush();
    }

    private static Value readValue(DataInputStream r) throws IOException {
        if (r.readByte() != 0)
            return null;
        String tag = r.readUTF();
        switch (tag) {
            case "Integer": return new Value(tag, r.readInt());
            case "String": return new Value(tag, r.readUTF());
            case "Boolean": return new Value(tag, r.readByte() != 0);
            case "Double": return new Value(tag, r.readDouble());
            case "Float": return new Value(tag, r.readFloat());
            case "Vector": {
                int n = r.readInt();
                List<Value> items = new ArrayList<>();
                for (int i = 0; i < n; ++i)
                    items.add(readValue(r));
                return new Value(tag, items);
            }
            default: return new Value(tag, r.readUTF());
        }
    }

    private static byte[] rawText(DataInputStream r) throws IOException {
        byte[] text = new byte[r.readUnsignedShort()];
        r.readFully(text);
        return text;
    }

    Message receive() throws IOException {
        int length = in.readInt();
        byte[] frame = new byte[length];
        in.readFully(frame);
        DataInputStream r = new DataInputStream(new ByteArrayInputStream(frame));
        Message m = new Message();
        m.kind = r.readInt();
        r.readInt();  // the connection, the broker's own
        m.className = r.readUTF();
        m.objectName = r.readUTF();
        m.method = r.readUTF();
        int count = r.readInt();
        for (int i = 0; i < count; ++i)
            m.args.add(readValue(r));
        if (r.readInt() != 0)
            m.result = readValue(r);
        if (r.readInt() != 0)
            m.exception = new byte[][] {rawText(r), rawText(r)};
        m.reserved = new int[RESERVED.length];
        for (int i = 0; i < RESERVED.length; ++i)
            m.reserved[i] = r.readInt();
        return m;
    }

    static void fail(String why) {
        System.out.println("FAIL: " + why);
        System.out.flush();
        System.exit(1);
    }

    static void expect(String what, Object got, Object wanted) {
        if (!Objects.deepEquals(got, wanted))
            fail(what + ": got " + show(got) + ", wanted " + show(wanted));
    }

    private static String show(Object o) {
        if (o instanceof byte[] b)
            return new String(b, StandardCharsets.UTF_8);
        if (o instanceof Object[] a)
            return Arrays.deepToString(Arrays.stream(a).map(GatewayClient::show).toArray());
        if (o instanceof int[] a)
            return Arrays.toString(a);
        return String.valueOf(o);
    }

    static byte[][] exception(String type, String text) {
        return new byte[][] {type.getBytes(StandardCharsets.UTF_8), text.getBytes(StandardCharsets.UTF_8)};
    }

    Message call(String object, String method, Value... args) throws IOException {
        send(CALL, object, method, args);
        Message reply = receive();
        expect(method + " kind", reply.kind, REPLY);
        expect(method + " reserved words", reply.reserved, RESERVED);
        expect(method + " arguments", reply.args, List.of());
        return reply;
    }

    public static void main(String[] argv) throws IOException {
        int port = Integer.parseInt(argv[0]);
        String object = argv[1];
        try (Socket socket = new Socket("127.0.0.1", port)) {
            socket.setSoTimeout(30000);
            socket.setTcpNoDelay(true);
            GatewayClient client = new GatewayClient(socket);

            Message reply = client.call("clsid:nobody", "GetProperties", Value.text("Speed"));
            expect("unbound", reply.exception, exception("NotBoundException", "Object not bound: clsid:nobody"));

            reply = client.call(object, "Explode");
            expect("no method", reply.exception, exception("RemoteException", "Unable to find the method: Explode"));

            reply = client.call(object, "GetProperties", Value.text("fail"));
            expect("failure", reply.exception, exception("RemoteException",
                "the state is broken (0x80004005)\nObject name: " + object + "\nMethod name: GetProperties\n"));

            String greeting = "Gr\u00fc\u00dfe";
            reply = client.call(object, "GetProperties", Value.text(greeting));
            expect("result exception", reply.exception, null);
            expect("result", reply.result, Value.text(greeting));

            reply = client.call(object, "Advise", new Value("CObjectStateSink", "java-sink"), Value.text("Speed"),
                                Value.integer(0));
            expect("advise exception", reply.exception, null);
            expect("advise", reply.result, Value.integer(7));
            System.out.println("advised");
            System.out.flush();

            Message change = client.receive();
            expect("state change", new Object[] {change.kind, change.className, change.objectName, change.method,
                                                 change.args},
                   new Object[] {ONE_WAY, "CObjectStateSink", "java-sink", "onStateChange",
                                 List.of(Value.text("Speed"), Value.integer(42))});
            System.out.println("ok");
            System.out.flush();
        }
    }
}
