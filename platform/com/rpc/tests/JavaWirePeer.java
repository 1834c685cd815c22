// Reads remote-call frames with DataInputStream and writes every field back with
// DataOutputStream: Java's own modified UTF-8 and byte order, for the wire tests.
//   java JavaWirePeer IN OUT
import java.io.*;

public class JavaWirePeer {
    static void value(DataInputStream in, DataOutputStream out) throws IOException {
        byte flag = in.readByte();
        out.writeByte(flag);
        if (flag != 0)
            return;
        String type = in.readUTF();
        out.writeUTF(type);
        switch (type) {
        case "Integer": out.writeInt(in.readInt()); break;
        case "Float": out.writeFloat(in.readFloat()); break;
        case "Double": out.writeDouble(in.readDouble()); break;
        case "String": out.writeUTF(in.readUTF()); break;
        case "Boolean": out.writeBoolean(in.readBoolean()); break;
        case "Vector": {
            int n = in.readInt();
            out.writeInt(n);
            for (int i = 0; i < n; ++i)
                value(in, out);
            break;
        }
        default: out.writeUTF(in.readUTF()); break;  // a remote class name, then the object's name
        }
    }

    static byte[] message(byte[] body) throws IOException {
        DataInputStream in = new DataInputStream(new ByteArrayInputStream(body));
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(in.readInt());
        out.writeInt(in.readInt());
        for (int i = 0; i < 3; ++i)
            out.writeUTF(in.readUTF());
        int count = in.readInt();
        out.writeInt(count);
        for (int i = 0; i < count; ++i)
            value(in, out);
        int result = in.readInt();
        out.writeInt(result);
        if (result != 0)
            value(in, out);
        int exception = in.readInt();
        out.writeInt(exception);
        if (exception != 0) {
            out.writeUTF(in.readUTF());
            out.writeUTF(in.readUTF());
        }
        for (int i = 0; i < 5; ++i)
            out.writeInt(in.readInt());
        if (in.available() != 0)
            throw new IOException(in.available() + " bytes after the message");
        return bytes.toByteArray();
    }

    public static void main(String[] args) throws IOException {
        DataInputStream in = new DataInputStream(new BufferedInputStream(new FileInputStream(args[0])));
        DataOutputStream out = new DataOutputStream(new BufferedOutputStream(new FileOutputStream(args[1])));
        while (true) {
            int length;
            try {
                length = in.readInt();
            } catch (EOFException end) {
                break;
            }
            byte[] body = new byte[Math.max(length, 0)];
            in.readFully(body);
            byte[] again = message(body);
            out.writeInt(again.length);
            out.write(again);
        }
        out.close();
    }
}
