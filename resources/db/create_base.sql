-- Tables that come with a new database (the layout before any schema upgrade).
-- Runs inside the selected database; one statement per ";" at a line end.

CREATE TABLE patient (
  PATIENT_APPLYNO varchar(64) NULL,
  PATIENT_ID varchar(64) NOT NULL,
  PATIENT_NAME varchar(255) NULL,
  PATIENT_ENAME varchar(255) NULL,
  PATIENT_SEX varchar(8) NULL DEFAULT 'O',
  PATIENT_AGE varchar(8) NULL DEFAULT '0',
  PATIENT_BIRTH_DATE varchar(8) NULL,
  PATIENT_ADDR varchar(255) NULL,
  PATIENT_PID varchar(64) NULL,
  PATIENT_IPDOPD varchar(8) NULL DEFAULT 'O',
  PATIENT_DOCTOR varchar(255) NULL,
  PATIENT_PHON1 varchar(64) NULL,
  PATIENT_PHON2 varchar(64) NULL,
  PATIENT_EXAMNAME varchar(255) NULL,
  PATIENT_MATCH varchar(1) NULL DEFAULT 'N',
  LAST_STUDY_DATE varchar(8) NULL,
  INPUT_DATE varchar(8) NULL,
  INPUT_DTTM datetime NULL,
  MIGRATE_STATE varchar(8) NULL,
  PRIMARY KEY (PATIENT_ID),
  KEY ix_patient_name (PATIENT_NAME),
  KEY ix_patient_last_study (LAST_STUDY_DATE),
  KEY ix_patient_input (INPUT_DATE),
  KEY ix_patient_applyno (PATIENT_APPLYNO)
) DEFAULT CHARSET=utf8mb4;

CREATE TABLE image (
  SOPINSTANCE_UID varchar(64) NOT NULL,
  STUDY_UID varchar(64) NULL,
  SERIES_UID varchar(64) NULL,
  PATIENT_ID varchar(64) NULL,
  SERIES_NUM int NULL,
  IMAGE_NUM int NULL,
  FILE_NAME varchar(255) NULL,
  FILE_PATH varchar(512) NULL,
  STORAGE_NUM varchar(8) NULL,
  TYPE_CODE varchar(2) NULL,
  TYPE_CODE_SUB varchar(2) NULL,
  STUDY_DATE varchar(8) NULL,
  STUDY_TIME varchar(16) NULL,
  MODALITY varchar(16) NULL,
  EXAMNAME varchar(255) NULL,
  MEMO text NULL,
  PROJECTINI varchar(255) NULL,
  PRIMARY KEY (SOPINSTANCE_UID),
  KEY ix_image_patient (PATIENT_ID, TYPE_CODE),
  KEY ix_image_study (STUDY_UID),
  KEY ix_image_file (FILE_NAME),
  KEY ix_image_date (STUDY_DATE),
  KEY ix_image_date_type (STUDY_DATE, TYPE_CODE, PATIENT_ID),
  KEY ix_image_projectini (PROJECTINI)
) DEFAULT CHARSET=utf8mb4;

CREATE TABLE image_type (
  TYPE_CODE varchar(2) NOT NULL,
  TYPE_CODE_SUB varchar(2) NOT NULL,
  TYPE_NAME varchar(64) NULL,
  TYPE_NAME_SUB varchar(64) NULL,
  TYPE_POS1 varchar(64) NULL,
  TYPE_POS2 varchar(64) NULL,
  PRIMARY KEY (TYPE_CODE, TYPE_CODE_SUB)
) DEFAULT CHARSET=utf8mb4;

INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, TYPE_POS1, TYPE_POS2) VALUES
  ('01', '00', 'CT_3D', '', '', ''),
  ('02', '00', 'CT_PROJECT', '', '', ''),
  ('03', '00', 'PANORAMA', '', '', ''),
  ('04', '00', 'CEPHALO', '[LATERAL]', '', ''),
  ('04', '01', 'CEPHALO', '[FRONTAL]', '', ''),
  ('05', '00', 'INTRA_ORAL', '', '', ''),
  ('05', '01', 'INTRA_ORAL', '', '', ''),
  ('05', '02', 'INTRA_ORAL', '', '', ''),
  ('05', '03', 'INTRA_ORAL', '', '', ''),
  ('05', '04', 'INTRA_ORAL', '', '', ''),
  ('05', '05', 'INTRA_ORAL', '', '', ''),
  ('05', '06', 'INTRA_ORAL', '', '', ''),
  ('05', '07', 'INTRA_ORAL', '', '', ''),
  ('05', '08', 'INTRA_ORAL', '', '', ''),
  ('05', '09', 'INTRA_ORAL', '', '', ''),
  ('05', '10', 'INTRA_ORAL', '', '', ''),
  ('05', '11', 'INTRA_ORAL', '', '', ''),
  ('05', '12', 'INTRA_ORAL', '', '', ''),
  ('05', '13', 'INTRA_ORAL', '', '', ''),
  ('05', '14', 'INTRA_ORAL', '', '', ''),
  ('06', '00', 'CAMERA', '', '', ''),
  ('06', '01', 'CAMERA', '', '', ''),
  ('06', '02', 'CAMERA', '', '', ''),
  ('06', '03', 'CAMERA', '', '', ''),
  ('07', '00', 'CT_CAPTURE', '', '', ''),
  ('08', '00', 'TMJ', '', '', '');

CREATE TABLE orderlist (
  PATIENT_APPLYNO varchar(64) NOT NULL,
  PATIENT_ID varchar(64) NULL,
  PATIENT_NAME varchar(255) NULL,
  PATIENT_ENAME varchar(255) NULL,
  PATIENT_SEX varchar(8) NULL DEFAULT 'O',
  PATIENT_AGE varchar(8) NULL DEFAULT '0',
  PATIENT_BIRTH_DATE varchar(8) NULL,
  PATIENT_ADDR varchar(255) NULL,
  PATIENT_PID varchar(64) NULL,
  PATIENT_IPDOPD varchar(8) NULL DEFAULT 'O',
  PATIENT_DOCTOR varchar(255) NULL,
  PATIENT_PHON1 varchar(64) NULL,
  PATIENT_PHON2 varchar(64) NULL,
  PATIENT_EXAMNAME varchar(255) NULL,
  INPUT_DATE varchar(8) NULL,
  PRIMARY KEY (PATIENT_APPLYNO),
  KEY ix_orderlist_patient (PATIENT_ID),
  KEY ix_orderlist_input (INPUT_DATE)
) DEFAULT CHARSET=utf8mb4;

CREATE TABLE staff (
  staff_id varchar(64) NOT NULL,
  staff_pwd varchar(255) NOT NULL DEFAULT '',
  staff_authority varchar(16) NULL,
  staff_name varchar(255) NULL,
  PRIMARY KEY (staff_id)
) DEFAULT CHARSET=utf8mb4;

CREATE TABLE setting (
  SET_ID varchar(8) NOT NULL,
  HOSPITAL_NAME varchar(255) NULL,
  CON_NFS_PATH varchar(512) NULL,
  CON_NFS_ID varchar(255) NULL,
  CON_NFS_PASS varchar(512) NULL,
  IMAGE_PATH varchar(512) NULL,
  PRIMARY KEY (SET_ID)
) DEFAULT CHARSET=utf8mb4;

INSERT INTO setting (SET_ID, HOSPITAL_NAME, CON_NFS_PATH, CON_NFS_ID, CON_NFS_PASS, IMAGE_PATH)
  VALUES ('0', '', '', '', '', '');

CREATE TABLE storagemgr (
  STORAGE_NO varchar(8) NOT NULL,
  STORAGE_NICKNAME varchar(255) NULL,
  STORAGE_PATH varchar(512) NULL,
  STORAGE_ID varchar(255) NULL,
  STORAGE_PWD varchar(512) NULL,
  STORAGE_LOCALPATH varchar(512) NULL,
  PRIMARY KEY (STORAGE_NO)
) DEFAULT CHARSET=utf8mb4;
