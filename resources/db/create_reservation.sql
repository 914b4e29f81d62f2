-- The order database "reservation": orders waiting to be taken as patients.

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
  STUDY_INSTANCE_UID varchar(255) NULL,
  PHYSICIAN_ID_SEQUENCE varchar(255) NULL,
  PRIMARY KEY (PATIENT_APPLYNO),
  KEY ix_orderlist_patient (PATIENT_ID),
  KEY ix_orderlist_input (INPUT_DATE)
) DEFAULT CHARSET=utf8mb4;
