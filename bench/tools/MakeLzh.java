// Writes an LZH archive through the jLHA library, for the benchmark's
// inputs: each line of the list file is "path<TAB>stored name"; every member
// gets the method and header level given and one fixed time, so the bytes
// depend on the inputs alone.  Every member is kept in the method given,
// even where storing it would be smaller (as for random data).
//   java -cp jlha.jar:. MakeLzh OUT METHOD LEVEL LIST
import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Date;
import java.util.List;

import jp.gr.java_conf.dangan.util.lha.CompressMethod;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;
import jp.gr.java_conf.dangan.util.lha.LhaProperty;

public class MakeLzh {
    static int crc16(byte[] data) {
        int crc = 0;
        for (byte b : data) {
            crc ^= b & 0xFF;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >>> 1) ^ 0xA001 : crc >>> 1;
        }
        return crc;
    }

    static byte[] compress(byte[] data, String method) throws Exception {
        ByteArrayOutputStream packed = new ByteArrayOutputStream();
        try (OutputStream encoder = CompressMethod.connectEncoder(packed, method, LhaProperty.getProperties())) {
            encoder.write(data);
        }
        return packed.toByteArray();
    }

    public static void main(String[] args) throws Exception {
        String out = args[0];
        String method = args[1];
        int level = Integer.parseInt(args[2]);
        List<String> lines = Files.readAllLines(Paths.get(args[3]));
        Date when = new Date(1577836800000L);  // 2020-01-01 00:00:00 UTC
        try (LhaOutputStream archive = new LhaOutputStream(new BufferedOutputStream(new FileOutputStream(out)))) {
            for (String line : lines) {
                String[] fields = line.split("\t");
                byte[] data = Files.readAllBytes(Paths.get(fields[0]));
                LhaHeader header = new LhaHeader(fields[1], when);
                header.setCompressMethod(method);
                header.setHeaderLevel(level);
                byte[] packed = compress(data, method);
                header.setOriginalSize(data.length);
                header.setCompressedSize(packed.length);
                header.setCRC(crc16(data));
                archive.putNextEntryAlreadyCompressed(header);
                archive.write(packed);
                archive.closeEntry();
            }
        }
    }
}
